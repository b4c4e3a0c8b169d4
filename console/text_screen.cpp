#include "console/text_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "console/cp437.h"
#include "console/runtime_error.h"

namespace console {

std::string formatNumber(long double value) {
  if (!std::isfinite(value)) fatalError(err::numberOutOfRange);
  std::string out(1, std::signbit(value) && value != 0 ? '-' : ' ');
  long double magnitude = std::fabs(value);
  // A whole number shows all its digits, however large; others up to 16 significant digits.
  const char* format = magnitude == std::floor(magnitude) ? "%.0Lf" : "%.16Lg";
  int length = std::snprintf(nullptr, 0, format, magnitude);
  std::string digits(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(digits.data(), digits.size(), format, magnitude);
  digits.pop_back();
  out += digits;
  out += ' ';
  return out;
}

void TextScreen::moveCursor(std::optional<std::int16_t> row, std::optional<std::int16_t> column) {
  if (row && (*row < 1 || *row > rows)) fatalError(err::argumentOutOfRange);
  if (column && (*column < 1 || *column > columns)) fatalError(err::argumentOutOfRange);
  if (row) row_ = *row;
  if (column) column_ = *column;
}

void TextScreen::writeText(std::string_view text) {
  if (text.empty()) return;
  if (static_cast<std::size_t>(column_ - 1) + text.size() > columns) newLine();
  writeBytes(text);
}

void TextScreen::writeNumber(long double value) { writeText(formatNumber(value)); }

void TextScreen::newLine() {
  column_ = 1;
  if (row_ < windowBottom) {
    ++row_;
  } else {
    // Row 25 falls back into the window; either way the window moves up.
    row_ = windowBottom;
    scrollWindow();
  }
}

void TextScreen::setColours(std::int16_t foreground, std::int16_t background) {
  if (foreground < 0 || foreground > 31) fatalError(err::argumentOutOfRange);
  std::uint8_t blink = foreground >= 16 ? 0x80 : 0;
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (foreground & 0x0F) | blink);
  // The foreground has taken effect even when the background is rejected.
  if (background < 0 || background > 15) fatalError(err::argumentOutOfRange);
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((background & 0x07) << 4));
}

void TextScreen::clearScreen() {
  cells_.fill(Cell{' ', attribute_});
  row_ = 1;
  column_ = 1;
  ++counts_.clears;
  counts_.clearAttribute = attribute_;
  counts_.scrolls = 0;
}

std::string TextScreen::charString(std::int16_t code) {
  if (code < 0 || code > 255) fatalError(err::argumentOutOfRange);
  return std::string(1, static_cast<char>(code));
}

void TextScreen::writeBytes(std::string_view bytes) {
  for (char byte : bytes) writeByte(static_cast<std::uint8_t>(byte));
}

void TextScreen::writeByte(std::uint8_t byte) {
  switch (byte) {
    case 7:
      ++counts_.bells;
      return;
    case 9:
      tab();
      return;
    case 10:
    case 13:
      newLine();
      return;
    case 11:
      row_ = 1;
      column_ = 1;
      return;
    case 12:
      clearScreen();
      return;
    case 28:
      if (column_ < columns) {
        ++column_;
      } else if (row_ < windowBottom) {
        column_ = 1;
        ++row_;
      }
      return;
    case 29:
      cursorLeft();
      return;
    case 30:
      if (row_ > 1) --row_;
      return;
    case 31:
      if (row_ < windowBottom) ++row_;
      return;
    default:
      putCell(byte);
  }
}

void TextScreen::cursorLeft() {
  if (column_ > 1) {
    --column_;
  } else if (row_ > 1) {
    column_ = columns;
    --row_;
  }
}

void TextScreen::putCell(std::uint8_t code) {
  cells_[index(row_, column_)] = Cell{code, attribute_};
  if (column_ == columns) {
    newLine();
  } else {
    ++column_;
  }
}

void TextScreen::tab() {
  int spaces = 8 - (column_ - 1) % 8;
  for (int i = 0; i < spaces; ++i) putCell(' ');
}

void TextScreen::scrollWindow() {
  auto first = cells_.begin();
  std::copy(first + columns, first + windowBottom * columns, first);
  std::fill(first + (windowBottom - 1) * columns, first + windowBottom * columns,
            Cell{' ', attribute_});
  ++counts_.scrolls;
}

std::string TextScreen::rowCodes(int row) const {
  std::string out(columns, ' ');
  for (int column = 1; column <= columns; ++column) {
    out[column - 1] = static_cast<char>(cell(row, column).code);
  }
  return out;
}

std::string TextScreen::rowAttributes(int row) const {
  std::string out(columns, '\0');
  for (int column = 1; column <= columns; ++column) {
    out[column - 1] = static_cast<char>(cell(row, column).attribute);
  }
  return out;
}

std::string TextScreen::dump() const {
  std::string out;
  for (int row = 1; row <= rows; ++row) {
    std::string line;
    for (int column = 1; column <= columns; ++column) line += cp437Utf8(cell(row, column).code);
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace console
