/*
 * Prompts for a number, edits one line and converts it on Enter. The buffer and the echoed text
 * change together, one byte to one written character, so the buffer's length tells how much can be
 * erased.
 */
#include "console/line_input.h"

#include <string>

#include "console/number.h"

namespace console {

namespace {

constexpr std::size_t maxLineLength = 255;

constexpr std::uint8_t backspaceCode = key::backspace;
constexpr std::uint8_t enterCode = key::enter;
constexpr std::uint8_t escapeCode = key::escape;

// Shows the cursor mark for the editing phase only, however that phase ends.
class CursorShown {
 public:
  explicit CursorShown(TextScreen& screen) : screen_(screen) { screen_.showCursor(true); }
  ~CursorShown() { screen_.showCursor(false); }
  // A copy's destructor would hide the cursor while the line is still being typed.
  CursorShown(const CursorShown&) = delete;
  CursorShown& operator=(const CursorShown&) = delete;

 private:
  TextScreen& screen_;
};

// The line must not be empty. Writing the blank moves the cursor on again, hence the second step
// left.
void eraseLastCharacter(TextScreen& screen, std::string& line) {
  line.pop_back();
  screen.cursorLeft();
  screen.writeByte(' ');
  screen.cursorLeft();
}

// Reads keys until Enter, echoing and erasing on the screen as the line changes.
std::string editLine(TextScreen& screen, Keyboard& keys) {
  CursorShown shown(screen);
  std::string line;
  for (;;) {
    KeyWord key = keys.waitKey();
    auto code = static_cast<std::uint8_t>(key & 0xFF);
    bool cursorLeftKey = code == 0 && (key >> 8) == scan::left;
    if (code >= 32 && code <= 126) {
      // Past the limit a character is neither stored nor echoed, which keeps screen and buffer
      // alike.
      if (line.size() < maxLineLength) {
        line.push_back(static_cast<char>(code));
        screen.writeByte(code);
      }
    } else if (code == backspaceCode || cursorLeftKey) {
      if (!line.empty()) eraseLastCharacter(screen, line);
    } else if (code == escapeCode) {
      while (!line.empty()) eraseLastCharacter(screen, line);
    } else if (code == enterCode) {
      return line;
    }
  }
}

}  // namespace

long double inputNumber(TextScreen& screen, Keyboard& keys, std::string_view prompt) {
  screen.writeBytes(prompt);
  screen.writeBytes("? ");
  std::string line = editLine(screen, keys);
  screen.newLine();
  // The `isNumber` flag is dropped, so "abc" and an empty line give 0 just as a typed 0 does;
  // "12abc" gives 12.
  return convertNumber(line).value;
}

}  // namespace console
