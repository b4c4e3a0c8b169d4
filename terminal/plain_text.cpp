#include "terminal/plain_text.h"

#include <vector>

#include "console/cp437.h"
#include "terminal/seven_bit.h"

namespace tty {

namespace {

using console::TextScreen;

bool blankCode(std::uint8_t code) { return code == ' ' || code == 0 || code == 0xFF; }

// The single and double lines, their corners and crossings, and the blocks the block frame
// is drawn with.
bool frameCode(std::uint8_t code) { return code >= 179 && code <= 223; }

std::string withoutLeadingBlanks(const std::string& text) {
  return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

}  // namespace

std::string PlainComposer::rowText(const TextScreen& screen, int row, bool& framed) const {
  std::string text;
  framed = false;
  for (int column = 1; column <= TextScreen::columns; ++column) {
    const std::uint8_t code = screen.cell(row, column).code;
    if (blankCode(code) || frameCode(code)) {
      framed = framed || frameCode(code);
      text += ' ';
    } else if (charset_ == Charset::utf8) {
      text += console::cp437Utf8(code);
    } else {
      text += sevenBitGlyph(code).ascii;
    }
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// describe() in the output's encoding: the titles it quotes are code page 437, which its
// UTF-8 keeps as they are and the 7-bit form gives as look-alikes.
std::string PlainComposer::placeLine(const console::Whereabouts& place) const {
  if (charset_ == Charset::utf8) return console::describe(place);
  console::Whereabouts asAscii = place;
  for (char& byte : asAscii.title) byte = sevenBitGlyph(static_cast<std::uint8_t>(byte)).ascii;
  return console::describe(asAscii);
}

std::string PlainComposer::compose(const TextScreen& screen, const console::Whereabouts& place) {
  Rows rows;
  std::array<bool, TextScreen::rows> framed{};
  for (int row = 1; row <= TextScreen::rows; ++row) {
    bool frame = false;
    rows[row - 1] = rowText(screen, row, frame);
    framed[row - 1] = frame;
  }
  if (written_ && rows == rows_) return {};

  const int cursor = screen.cursorRow();
  std::string out;
  bool promptAlone = written_ && place == place_ && cursor == cursorRow_;
  for (int row = 1; row <= TextScreen::rows && promptAlone; ++row) {
    promptAlone = row == cursor || rows[row - 1] == rows_[row - 1];
  }
  if (promptAlone) {
    out = withoutLeadingBlanks(rows[cursor - 1]) + '\n';
  } else {
    if (written_) out += '\n';
    out += placeLine(place) + '\n';
    // The rows in order, the cursor's last; a run of blank ones between others is one
    // empty line.
    std::vector<int> order;
    for (int row = 1; row <= TextScreen::rows; ++row) {
      if (row != cursor) order.push_back(row);
    }
    order.push_back(cursor);
    bool anyLine = false;
    bool blankBefore = false;
    for (int row : order) {
      const std::string& text = rows[row - 1];
      if (text.empty()) {
        blankBefore = blankBefore || !framed[row - 1];
        continue;
      }
      if (blankBefore && anyLine) out += '\n';
      out += row == cursor ? withoutLeadingBlanks(text) : text;
      out += '\n';
      anyLine = true;
      blankBefore = false;
    }
  }
  written_ = true;
  rows_ = std::move(rows);
  cursorRow_ = cursor;
  place_ = place;
  return out;
}

}  // namespace tty
