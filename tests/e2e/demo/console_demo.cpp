// Shows a grid through the terminal device, for the tmux test and for trying it by hand.
//   console_demo          all 256 codes in both colour pairs and a row of hostile escape
//                         sequences; any key ends
//   console_demo keys     echoes each key: printable ones as themselves, others as their
//                         key word in brackets; q ends
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/keyboard.h"
#include "console/text_screen.h"
#include "terminal/terminal.h"

namespace {

using console::Cell;
using console::TextScreen;

constexpr std::uint8_t kNormal = 48;  // black on cyan
constexpr std::uint8_t kPrompt = 3;   // cyan on black

// Codes 0-255 from `row` on, 80 to a row: rows row..row+3, the last one 16 cells long.
void showAllCodes(TextScreen& screen, int row, std::uint8_t attribute) {
  for (int code = 0; code < 256; ++code) {
    screen.setCell(row + code / 80, 1 + code % 80,
                   Cell{static_cast<std::uint8_t>(code), attribute});
  }
}

void drawGrid(TextScreen& screen) {
  screen.setColours(0, 3);
  screen.clearScreen();
  showAllCodes(screen, 1, kNormal);
  showAllCodes(screen, 6, kPrompt);
  screen.moveCursor(12, 1);
  screen.setColours(3, 0);
  // A handbook line may hold anything; none of this may reach the terminal as a control.
  screen.writeBytes("\x1b]0;owned-0\x07\x1b]2;owned-2\x1b\\\x1b]52;c;b3duZWQ=\x07\x1b[2J\x1b[31mX");
  screen.moveCursor(25, 1);
  screen.setColours(0, 3);
  screen.writeText("END OF GRID");
}

void echoKeys(TextScreen& screen, console::Keyboard& keys) {
  screen.writeText("keys:");
  for (;;) {
    console::KeyWord key = keys.waitKey();
    if (key == 'q') return;
    if (key >= 32 && key < 127) {
      screen.writeByte(static_cast<std::uint8_t>(key));
    } else {
      screen.writeText("[" + std::to_string(key) + "]");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!tty::isTerminal(STDIN_FILENO) || !tty::isTerminal(STDOUT_FILENO)) {
    std::fputs("console_demo needs a terminal\n", stderr);
    return 1;
  }
  std::setlocale(LC_CTYPE, "");  // the terminal's character set, as the browser takes it
  bool echo = argc > 1 && std::string_view(argv[1]) == "keys";
  std::setlocale(LC_CTYPE, "");  // as the handbook does: keys come in the locale's encoding
  TextScreen screen;
  tty::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
  const console::Whereabouts place;  // the demo has none to tell
  console::Keyboard keys(terminal, screen, place);
  try {
    if (echo) {
      echoKeys(screen, keys);
    } else {
      drawGrid(screen);
      keys.waitKey();
    }
  } catch (const console::InputEnded&) {
    terminal.finish();
    if (terminal.pendingSignal() != 0) std::raise(terminal.pendingSignal());
    return 1;
  }
  terminal.end(screen, place, console::SessionEnd::orderly);
  return 0;
}
