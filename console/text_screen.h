#pragma once
// The 25x80 colour character-cell screen: a plain in-memory value. It knows nothing of
// terminals; the terminal device presents it, helped by the events recorded here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

struct Cell {
  std::uint8_t code = ' ';     // code page 437 character
  std::uint8_t attribute = 7;  // bits 0-3 foreground, 4-6 background, 7 blink
  friend bool operator==(const Cell&, const Cell&) = default;
};

// What happened to the grid since the presenter last looked, beyond changed cells.
struct ScreenEvents {
  bool cleared = false;             // a clear happened; cells since then start from it
  std::uint8_t clearAttribute = 7;  // the attribute of the latest clear
  int scrolls = 0;                  // text-window scrolls since the latest clear
  int bells = 0;                    // bells written
};

// Formats a number the way writeNumber shows it: sign position, digits, one trailing blank.
std::string formatNumber(long double value);

class TextScreen {
 public:
  static constexpr int rows = 25;
  static constexpr int columns = 80;
  static constexpr int windowBottom = 24;  // rows 1 to 24 scroll; row 25 never does

  TextScreen() = default;

  // --- The screen operations --------------------------------------------------------
  // Each raises error 5 for an argument out of range, as documented per operation.
  void moveCursor(std::optional<std::int16_t> row, std::optional<std::int16_t> column);
  void writeText(std::string_view text);  // fit rule, then each byte
  void writeNumber(long double value);    // formatNumber, then as writeText
  void newLine();                         // one line advance
  void setColours(std::int16_t foreground, std::int16_t background);
  void clearScreen();
  static std::string charString(std::int16_t code);

  // Writes bytes one by one under the byte rules, without the fit rule (echo, reports).
  void writeBytes(std::string_view bytes);
  void writeByte(std::uint8_t byte);
  // Moves one cell left as control code 29 does.
  void cursorLeft();
  void setAttribute(std::uint8_t attribute) { attribute_ = attribute; }
  // Stores one cell as it is, as a store into display memory would: no byte rules, so any
  // of the 256 codes can be placed (demos, presenter tests).
  void setCell(int row, int column, Cell cell) { cells_[index(row, column)] = cell; }

  // --- Reading the grid ---------------------------------------------------------------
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

  // Events since the last call; the presenter takes them before it sends a frame.
  ScreenEvents takeEvents();
  const ScreenEvents& events() const { return events_; }

 private:
  static std::size_t index(int row, int column) {
    return static_cast<std::size_t>((row - 1) * columns + (column - 1));
  }
  void putCell(std::uint8_t code);
  void scrollWindow();
  void tab();

  std::array<Cell, rows * columns> cells_{};
  int row_ = 1;
  int column_ = 1;
  std::uint8_t attribute_ = 7;
  bool cursorShown_ = false;
  ScreenEvents events_{};
};

}  // namespace console
