#pragma once
// The 25x80 colour character-cell screen: a plain in-memory value. It knows nothing of
// terminals; a presenter shows it, helped by the counts kept here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/runtime_error.h"

namespace console {

struct Cell {
  std::uint8_t code = ' ';     // code page 437 character
  std::uint8_t attribute = 7;  // bits 0-3 foreground, 4-6 background, 7 blink
  friend bool operator==(const Cell&, const Cell&) = default;
};

// What has happened to the grid beyond its cells, counted since it was made. The counts
// only grow (clears and bells; scrolls start again from 0 at each clear), so a presenter
// keeps the counts of the screen it last showed and compares them with the screen's now,
// as a display differ compares bell counts: showing never changes the screen, and showing
// it twice loses nothing and repeats nothing. Counts wrap at 2^32, far beyond any session.
struct ScreenCounts {
  std::uint32_t clears = 0;
  std::uint8_t clearAttribute = 7;  // the attribute of the latest clear
  std::uint32_t scrolls = 0;        // text-window scrolls since the latest clear
  std::uint32_t bells = 0;
  friend bool operator==(const ScreenCounts&, const ScreenCounts&) = default;
};

// What happened between a screen shown and the screen now, beyond changed cells.
struct ScreenEvents {
  bool cleared = false;             // a clear happened; cells since then start from it
  std::uint8_t clearAttribute = 7;  // the attribute of the latest clear
  int scrolls = 0;                  // text-window scrolls since the latest clear, or since
                                    // the screen shown when there was none
  int bells = 0;                    // bells written since the screen shown
};

// The events that take a screen with the counts `shown` to one with the counts `now`.
// Differences of counts that wrap are taken modulo 2^32; one too large for an int is
// capped, which changes nothing: a presenter takes a window's worth of scrolls as all.
inline ScreenEvents eventsBetween(const ScreenCounts& shown, const ScreenCounts& now) {
  auto since = [](std::uint32_t before, std::uint32_t after) {
    std::uint32_t count = after - before;
    return count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(count);
  };
  ScreenEvents events;
  events.cleared = now.clears != shown.clears;
  events.clearAttribute = now.clearAttribute;
  events.scrolls = events.cleared ? since(0, now.scrolls) : since(shown.scrolls, now.scrolls);
  events.bells = since(shown.bells, now.bells);
  return events;
}

// Formats a number the way writeNumber shows it: sign position, digits, one trailing blank.
// Error 6 for a value that is not finite.
std::string formatNumber(long double value);
// The same, every value through the C library's conversion: the general way, which
// formatNumber's quicker one for whole numbers gives byte for byte.
std::string formatNumberInFull(long double value);

class TextScreen {
 public:
  static constexpr int rows = 25;
  static constexpr int columns = 80;
  static constexpr int windowBottom = 24;  // rows 1 to 24 scroll; row 25 never does

  TextScreen() = default;

  // --- The screen operations --------------------------------------------------------
  // Each raises error 5 for an argument out of range, as documented per operation.
  void moveCursor(std::optional<std::int16_t> row, std::optional<std::int16_t> column) {
    if (row && (*row < 1 || *row > rows)) fatalError(err::argumentOutOfRange);
    if (column && (*column < 1 || *column > columns)) fatalError(err::argumentOutOfRange);
    if (row) row_ = *row;
    if (column) column_ = *column;
  }
  void writeText(std::string_view text);  // fit rule, then each byte
  void writeNumber(long double value);    // formatNumber, then as writeText
  void writeNumber(int value);            // the same for a whole number, from its digits
  void newLine();                         // one line advance
  void setColours(std::int16_t foreground, std::int16_t background);
  void clearScreen();
  static std::string charString(std::int16_t code);

  // Writes bytes one by one under the byte rules, without the fit rule (echo, reports).
  void writeBytes(std::string_view bytes);
  void writeByte(std::uint8_t byte) {
    // Most often a character short of the row's end: a cell, as putCell stores it.
    if (byte >= 32 && column_ < columns) {
      cells_[index(row_, column_++)] = Cell{byte, attribute_};
      return;
    }
    writeAnyByte(byte);
  }
  // Moves one cell left as control code 29 does.
  void cursorLeft();
  void setAttribute(std::uint8_t attribute) { attribute_ = attribute; }
  // Stores one cell as it is, as a store into display memory would: no byte rules, so any
  // of the 256 codes can be placed (demos, presenter tests).
  void setCell(int row, int column, Cell cell) { cells_[index(row, column)] = cell; }

  // --- Reading the grid ---------------------------------------------------------------
  // Cells are stored row after row: &cell(1, 1) is the first of rows * columns in a row.
  const Cell& cell(int row, int column) const { return cells_[index(row, column)]; }
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }
  std::uint8_t attribute() const { return attribute_; }
  bool cursorShown() const { return cursorShown_; }
  void showCursor(bool shown) { cursorShown_ = shown; }

  // The character codes of one row, 80 bytes.
  std::string rowCodes(int row) const;
  // The attributes of one row, 80 bytes.
  std::string rowAttributes(int row) const;
  // The whole grid as UTF-8 glyph text, one line per row, trailing blanks dropped.
  std::string dump() const;

  // What has happened beyond the cells; see ScreenCounts.
  const ScreenCounts& counts() const { return counts_; }

 private:
  static std::size_t index(int row, int column) {
    return static_cast<std::size_t>((row - 1) * columns + (column - 1));
  }
  void writeAnyByte(std::uint8_t byte);
  void putCell(std::uint8_t code);
  void scrollWindow();
  void tab();

  std::array<Cell, rows * columns> cells_{};
  int row_ = 1;
  int column_ = 1;
  std::uint8_t attribute_ = 7;
  bool cursorShown_ = false;
  ScreenCounts counts_{};
};

}  // namespace console
