#pragma once
// A terminal that understands exactly the bytes the presenter is meant to send, and refuses
// everything else. Replaying frames into it shows what a real terminal would show, so the
// result can be held against the grid; any sequence it was not taught is an error, since
// no terminal was promised to understand it.
//
// What it knows: UTF-8 glyphs (C1 controls refused), CR, LF (scrolling the scroll region at
// its bottom), BS, BEL, and the control sequences in `knownSequences` in strict_terminal.cpp.
// Erased cells take the pen's background, as on a terminal with back-colour erase; a
// presenter told there is none resets the pen before it erases.
// To teach it another, add a row there and a handler beside the others.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Colours as a terminal holds them: ANSI colour numbers 0-7, or the terminal's own.
inline constexpr int defaultColour = -1;

struct TerminalCell {
  char32_t glyph = U' ';
  int foreground = defaultColour;
  int background = defaultColour;
  bool brightForeground = false;  // SGR 90-97
  bool bold = false;
  bool blink = false;
};

class StrictTerminal {
 public:
  StrictTerminal(int rows, int columns);

  // Takes bytes as a terminal reads them; a sequence may be split across calls. Returns
  // what was wrong with the first bytes it does not know; it takes nothing after them.
  std::optional<std::string> feed(std::string_view bytes);
  // A new window size, as xterm takes it: the top left kept, the scroll region the whole
  // screen again, the cursor kept inside.
  void resize(int rows, int columns);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  const TerminalCell& cell(int row, int column) const;
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }
  bool cursorVisible() const { return cursorVisible_; }
  bool autowrap() const { return autowrap_; }
  bool synchronizing() const { return synchronizing_; }  // inside a synchronized update
  bool midSequence() const { return state_ != State::ground || !utf8_.empty(); }
  int bells() const { return bells_; }
  // The glyphs of a row from a column on, as UTF-8.
  std::string text(int row, int fromColumn, int count) const;

 private:
  using Parameters = std::vector<int>;  // -1 where a parameter was left out
  using Handler = std::optional<std::string> (StrictTerminal::*)(const Parameters&);
  struct KnownSequence {
    char marker;  // a private marker such as '?', or 0
    char final;
    Handler handler;
  };
  static const std::vector<KnownSequence>& knownSequences();

  enum class State { ground, escape, csi };
  std::optional<std::string> takeByte(unsigned char byte);
  std::optional<std::string> takeGlyphByte(unsigned char byte);
  std::optional<std::string> dispatch();
  void print(char32_t glyph);
  void lineFeed();
  void scrollUp();
  void blank(int row, int fromColumn, int toColumn);
  TerminalCell& at(int row, int column);

  std::optional<std::string> cursorPosition(const Parameters& p);
  std::optional<std::string> cursorForward(const Parameters& p);
  std::optional<std::string> cursorBack(const Parameters& p);
  std::optional<std::string> cursorColumn(const Parameters& p);
  std::optional<std::string> cursorRowAbsolute(const Parameters& p);
  std::optional<std::string> eraseInDisplay(const Parameters& p);
  std::optional<std::string> selectGraphicRendition(const Parameters& p);
  std::optional<std::string> setScrollRegion(const Parameters& p);
  std::optional<std::string> setPrivateMode(const Parameters& p);
  std::optional<std::string> resetPrivateMode(const Parameters& p);
  std::optional<std::string> privateMode(const Parameters& p, bool on);

  int rows_;
  int columns_;
  std::vector<TerminalCell> cells_;
  int row_ = 1;
  int column_ = 1;
  bool wrapPending_ = false;  // a glyph went into the last column with autowrap on
  int top_ = 1;
  int bottom_;
  TerminalCell pen_;  // the rendition glyphs are written in (its glyph unused)
  bool cursorVisible_ = true;
  bool autowrap_ = true;
  bool synchronizing_ = false;
  int bells_ = 0;

  State state_ = State::ground;
  std::string sequence_;  // the bytes of the escape sequence being read
  std::string utf8_;      // the bytes of the glyph being read
};

}  // namespace test_support
