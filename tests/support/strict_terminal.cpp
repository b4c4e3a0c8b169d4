/*
 * Models a terminal screen that reports what it does not know instead of ignoring it. Bytes go one
 * at a time through a small state machine that prints glyphs, obeys a few control bytes, or
 * gathers a CSI sequence and hands it to the handler its table names. An empty result means
 * success and a string describes the problem, which ends the feed. Handlers and printing share the
 * cursor, the pen, the scroll region and a pending-wrap flag, and parser state outlives a call, so
 * a sequence or character may be split between feeds.
 */
#include "support/strict_terminal.h"

#include <algorithm>
#include <cstdio>

#include "console/cp437.h"

namespace test_support {

namespace {

std::string hexByte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// Printable ASCII stays as it is and other bytes become hex, so the bytes C3 A9 read 0xC30xA9 in a
// message.
std::string shown(const std::string& bytes) {
  std::string text;
  for (unsigned char byte : bytes) {
    text += byte >= 0x20 && byte < 0x7F ? std::string(1, static_cast<char>(byte)) : hexByte(byte);
  }
  return text;
}

// The number a parameter stands for: `otherwise` where it was left out (or is 0, which
// these sequences take as the default too).
int valueOr(const std::vector<int>& parameters, std::size_t index, int otherwise) {
  // dispatch() stores -1 for a parameter left empty between semicolons, so one test covers that
  // and an explicit 0.
  if (index >= parameters.size() || parameters[index] <= 0) return otherwise;
  return parameters[index];
}

// Counts the bytes after the bracket, so a sequence that never ends is reported rather than
// gathered forever.
constexpr std::size_t kLongestSequence = 64;

}  // namespace

// ---- The sequences it knows ------------------------------------------------------------

const std::vector<StrictTerminal::KnownSequence>& StrictTerminal::knownSequences() {
  // dispatch() matches on the marker and the final byte together; marker 0 means the sequence has
  // none. A new sequence needs an entry here as well as its handler.
  static const std::vector<KnownSequence> known = {
      {0, 'H', &StrictTerminal::cursorPosition},          // CUP
      {0, 'C', &StrictTerminal::cursorForward},           // CUF
      {0, 'D', &StrictTerminal::cursorBack},              // CUB
      {0, 'G', &StrictTerminal::cursorColumn},            // CHA
      {0, 'd', &StrictTerminal::cursorRowAbsolute},       // VPA
      {0, 'J', &StrictTerminal::eraseInDisplay},          // ED 0, 1 and 2
      {0, 'm', &StrictTerminal::selectGraphicRendition},  // SGR
      {0, 'r', &StrictTerminal::setScrollRegion},         // DECSTBM
      {'?', 'h', &StrictTerminal::setPrivateMode},        // DECSET 7, 25, 2026
      {'?', 'l', &StrictTerminal::resetPrivateMode},      // DECRST 7, 25, 2026
  };
  return known;
}

// A position off the screen is refused, not clamped, and the cursor then stays where it was. CSI 5
// H goes to row 5, column 1.
std::optional<std::string> StrictTerminal::cursorPosition(const Parameters& p) {
  if (p.size() > 2) return std::string("CUP with more than two parameters");
  int row = valueOr(p, 0, 1);
  int column = valueOr(p, 1, 1);
  if (row > rows_ || column > columns_) {
    return "CUP to " + std::to_string(row) + ";" + std::to_string(column) + ", off the screen";
  }
  row_ = row;
  column_ = column;
  // An explicit move cancels the delayed wrap; otherwise the next glyph would jump to the start of
  // the following row.
  wrapPending_ = false;
  return std::nullopt;
}

std::optional<std::string> StrictTerminal::cursorForward(const Parameters& p) {
  if (p.size() > 1) return std::string("CUF with more than one parameter");
  int count = valueOr(p, 0, 1);
  // From column 78 of 80, a count of 2 is accepted and 3 is refused. dispatch() caps parameters,
  // so the sum cannot overflow.
  if (column_ + count > columns_) return std::string("CUF past the last column");
  column_ += count;
  wrapPending_ = false;
  return std::nullopt;
}

std::optional<std::string> StrictTerminal::cursorBack(const Parameters& p) {
  if (p.size() > 1) return std::string("CUB with more than one parameter");
  int count = valueOr(p, 0, 1);
  // While a wrap is pending the column is still the last one, so going back 1 from there on 80
  // columns lands on 79.
  if (column_ - count < 1) return std::string("CUB past the first column");
  column_ -= count;
  wrapPending_ = false;
  return std::nullopt;
}

std::optional<std::string> StrictTerminal::cursorColumn(const Parameters& p) {
  if (p.size() > 1) return std::string("CHA with more than one parameter");
  int column = valueOr(p, 0, 1);
  if (column > columns_) return "CHA to column " + std::to_string(column) + ", off the screen";
  column_ = column;
  wrapPending_ = false;
  return std::nullopt;
}

std::optional<std::string> StrictTerminal::cursorRowAbsolute(const Parameters& p) {
  if (p.size() > 1) return std::string("VPA with more than one parameter");
  int row = valueOr(p, 0, 1);
  if (row > rows_) return "VPA to row " + std::to_string(row) + ", off the screen";
  row_ = row;
  wrapPending_ = false;
  return std::nullopt;
}

std::optional<std::string> StrictTerminal::eraseInDisplay(const Parameters& p) {
  // valueOr() does not serve here: 0 is a choice of its own, and also the default.
  const int which = p.empty() ? 0 : p[0] < 0 ? 0 : p[0];
  if (p.size() > 1 || which > 2) return std::string("ED other than 0, 1 or 2");
  if (which == 0) {
    // The cursor's own cell is erased in both partial forms, 0 and 1. The cursor stays put, and so
    // does a pending wrap.
    blank(row_, column_, columns_);
    for (int row = row_ + 1; row <= rows_; ++row) blank(row, 1, columns_);
  } else if (which == 2) {
    for (int row = 1; row <= rows_; ++row) blank(row, 1, columns_);
  } else {
    for (int row = 1; row < row_; ++row) blank(row, 1, columns_);
    blank(row_, 1, column_);
  }
  return std::nullopt;
}

// Parameters act from left to right on the pen, which print() copies into cells: 0;1;34 resets,
// turns bold on, then picks colour 4. Those ahead of a refused value have already taken effect.
std::optional<std::string> StrictTerminal::selectGraphicRendition(const Parameters& p) {
  Parameters parameters = p.empty() ? Parameters{0} : p;
  for (int value : parameters) {
    if (value <= 0) {
      pen_ = TerminalCell{};
    } else if (value == 1) {
      pen_.bold = true;
    } else if (value == 5) {
      pen_.blink = true;
    } else if (value >= 30 && value <= 37) {
      pen_.foreground = value - 30;
      // The plain and bright ranges share one colour number, so the flag must be set both ways: 94
      // followed by 34 ends up not bright.
      pen_.brightForeground = false;
    } else if (value >= 90 && value <= 97) {
      pen_.foreground = value - 90;
      pen_.brightForeground = true;
    } else if (value >= 40 && value <= 47) {
      pen_.background = value - 40;
    } else {
      return "SGR " + std::to_string(value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> StrictTerminal::setScrollRegion(const Parameters& p) {
  if (p.size() > 2) return std::string("DECSTBM with more than two parameters");
  int top = valueOr(p, 0, 1);
  int bottom = valueOr(p, 1, rows_);
  // A region needs at least two rows. With no parameters the defaults span the whole screen, which
  // undoes an earlier region.
  if (top >= bottom || bottom > rows_) {
    return "DECSTBM " + std::to_string(top) + ";" + std::to_string(bottom) + " on " +
           std::to_string(rows_) + " rows";
  }
  top_ = top;
  bottom_ = bottom;
  row_ = column_ = 1;  // as xterm does, origin mode being off
  wrapPending_ = false;
  return std::nullopt;
}

std::optional<std::string> StrictTerminal::setPrivateMode(const Parameters& p) {
  return privateMode(p, true);
}
std::optional<std::string> StrictTerminal::resetPrivateMode(const Parameters& p) {
  return privateMode(p, false);
}

std::optional<std::string> StrictTerminal::privateMode(const Parameters& p, bool on) {
  // One mode per sequence: a list such as ?7;25h is refused, as is an empty one.
  if (p.size() != 1) return std::string("private mode with other than one parameter");
  switch (p[0]) {
    case 7:
      autowrap_ = on;
      wrapPending_ = false;
      return std::nullopt;
    case 25:
      cursorVisible_ = on;
      return std::nullopt;
    case 2026:
      // Just recorded: later bytes still change the cells at once.
      synchronizing_ = on;
      return std::nullopt;
    default:
      return "private mode " + std::to_string(p[0]);
  }
}

// ---- Reading bytes -------------------------------------------------------------------

StrictTerminal::StrictTerminal(int rows, int columns)
    : rows_(rows),
      columns_(columns),
      cells_(static_cast<std::size_t>(rows * columns)),
      bottom_(rows) {}

// Stops at the first problem, with the effects of the earlier bytes kept. The offset in the
// message counts from 0 within this call's bytes, not from the start of the stream.
std::optional<std::string> StrictTerminal::feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (auto problem = takeByte(static_cast<unsigned char>(bytes[i]))) {
      return *problem + " (at byte " + std::to_string(i) + " of " + std::to_string(bytes.size()) +
             ")";
    }
  }
  return std::nullopt;
}

std::optional<std::string> StrictTerminal::takeByte(unsigned char byte) {
  switch (state_) {
    case State::escape:
      if (byte != '[') return "ESC " + hexByte(byte) + ": no such sequence is known";
      state_ = State::csi;
      sequence_.clear();
      return std::nullopt;
    case State::csi:
      if (byte >= 0x40 && byte <= 0x7E) {
        sequence_ += static_cast<char>(byte);
        // Back to ground before the handler runs, so a refused sequence does not leave the parser
        // inside it.
        state_ = State::ground;
        return dispatch();
      }
      // A control byte inside a sequence is an error here, even one that would be obeyed between
      // sequences.
      if (byte < 0x20 || byte > 0x7E) return "CSI " + shown(sequence_) + " cut by " + hexByte(byte);
      sequence_ += static_cast<char>(byte);
      if (sequence_.size() > kLongestSequence) return "CSI " + shown(sequence_) + "...: too long";
      return std::nullopt;
    case State::ground:
      break;
  }
  // A started character takes the next byte whatever it is, so an ASCII byte in its middle is
  // reported as malformed instead of printed.
  if (!utf8_.empty() || byte >= 0x80) return takeGlyphByte(byte);
  switch (byte) {
    case 0x1B:
      state_ = State::escape;
      return std::nullopt;
    case '\r':
      column_ = 1;
      wrapPending_ = false;
      return std::nullopt;
    case '\n':
      // The column is kept; returning to column 1 takes a carriage return as well.
      lineFeed();
      return std::nullopt;
    case '\a':
      ++bells_;
      return std::nullopt;
    case '\b':
      // At column 1 a backspace stays put without complaint, unlike the cursor-back sequence.
      if (column_ > 1) --column_;
      wrapPending_ = false;
      return std::nullopt;
    default:
      if (byte < 0x20 || byte == 0x7F) return "control byte " + hexByte(byte);
      print(byte);
      return std::nullopt;
  }
}

std::optional<std::string> StrictTerminal::takeGlyphByte(unsigned char byte) {
  utf8_ += static_cast<char>(byte);
  auto lead = static_cast<unsigned char>(utf8_[0]);
  // C0 and C1 could only begin overlong forms, and leads above F4 would pass the last code point,
  // so they get length 0, as do stray continuation bytes.
  std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                                                      : 0;
  if (length == 0) return "byte " + hexByte(lead) + " starts no UTF-8 character";
  if (utf8_.size() > 1 && (byte & 0xC0) != 0x80) return "malformed UTF-8 " + shown(utf8_);
  if (utf8_.size() < length) return std::nullopt;
  // The mask keeps the lead's payload bits: E2 94 80 has length 3 and mask 0x0F, giving 2, then
  // 0x94, then 0x2500.
  char32_t point = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (utf8_[i] & 0x3F);
  // Indexed by length: the least code point that needs that many bytes. E0 80 80 decodes to 0,
  // below 0x800, and is refused as overlong.
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  std::string bytes = utf8_;
  utf8_.clear();
  if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return "malformed UTF-8 " + shown(bytes);
  }
  if (point >= 0x80 && point <= 0x9F) return "C1 control " + shown(bytes);
  print(point);
  return std::nullopt;
}

// For ?25l the marker is '?', the parameters are {25} and the final byte 'l' selects
// resetPrivateMode().
std::optional<std::string> StrictTerminal::dispatch() {
  std::string body = sequence_.substr(0, sequence_.size() - 1);
  const char final = sequence_.back();
  char marker = 0;
  if (!body.empty() && std::string_view("<=>?").find(body[0]) != std::string_view::npos) {
    marker = body[0];
    body.erase(0, 1);
  }
  Parameters parameters;
  if (!body.empty()) {
    // -1 marks a number not given: ";5" becomes {-1, 5}, while an empty body gives no parameters
    // at all.
    parameters.push_back(-1);
    for (char c : body) {
      if (c == ';') {
        parameters.push_back(-1);
      } else if (c >= '0' && c <= '9') {
        int& value = parameters.back();
        // The cap keeps a long run of digits from overflowing, and is applied at each digit.
        value = std::min((value < 0 ? 0 : value) * 10 + (c - '0'), 99999);
      } else {
        return "CSI " + shown(sequence_) + ": a byte no known sequence has";
      }
    }
  }
  for (const KnownSequence& known : knownSequences()) {
    if (known.marker == marker && known.final == final) {
      if (auto problem = (this->*known.handler)(parameters)) {
        return "CSI " + shown(sequence_) + ": " + *problem;
      }
      return std::nullopt;
    }
  }
  return "CSI " + shown(sequence_) + ": no such sequence is known";
}

// ---- The screen ------------------------------------------------------------------------

TerminalCell& StrictTerminal::at(int row, int column) {
  // Rows and columns count from 1, so row 2, column 1 of an 80-column screen is index 80. There is
  // no range check; callers keep within the screen.
  return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
}

const TerminalCell& StrictTerminal::cell(int row, int column) const {
  return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
}

std::string StrictTerminal::text(int row, int fromColumn, int count) const {
  std::string out;
  // Cut off at the last column rather than running on into the next row.
  for (int column = fromColumn; column < fromColumn + count && column <= columns_; ++column) {
    console::appendUtf8(out, cell(row, column).glyph);
  }
  return out;
}

void StrictTerminal::print(char32_t glyph) {
  // Filling the last column leaves the cursor there; the wrap waits for another glyph. A full
  // bottom row therefore does not scroll until more is printed.
  if (wrapPending_) {
    column_ = 1;
    lineFeed();
    wrapPending_ = false;
  }
  TerminalCell& target = at(row_, column_);
  target = pen_;
  // Set after the pen is copied, since that assignment overwrites the whole cell, glyph included.
  target.glyph = glyph;
  if (column_ < columns_) {
    ++column_;
  } else if (autowrap_) {
    wrapPending_ = true;
  }
}

void StrictTerminal::lineFeed() {
  wrapPending_ = false;
  // Only the region's bottom row scrolls. Below the region the cursor moves down to the screen's
  // last row and stays there.
  if (row_ == bottom_) {
    scrollUp();
  } else if (row_ < rows_) {
    ++row_;
  }
}

// The region moves up a row; the row brought in is erased in the pen's background.
void StrictTerminal::scrollUp() {
  // Goes from the top down, so each row is copied upwards before the next step overwrites it.
  for (int row = top_; row < bottom_; ++row) {
    std::copy_n(&at(row + 1, 1), columns_, &at(row, 1));
  }
  blank(bottom_, 1, columns_);
}

// Erased cells take the pen's background, as on a terminal with back-colour erase.
void StrictTerminal::blank(int row, int fromColumn, int toColumn) {
  TerminalCell erased;
  erased.background = pen_.background;
  for (int column = fromColumn; column <= toColumn; ++column) at(row, column) = erased;
}

void StrictTerminal::resize(int rows, int columns) {
  // The overlap keeps its place from the top left corner; added cells are default ones, without
  // the pen's background.
  std::vector<TerminalCell> cells(static_cast<std::size_t>(rows * columns));
  for (int row = 1; row <= std::min(rows, rows_); ++row) {
    for (int column = 1; column <= std::min(columns, columns_); ++column) {
      cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))] = cell(row, column);
    }
  }
  // Replaced after the copy, because cell() finds the old contents by the old column count.
  cells_ = std::move(cells);
  rows_ = rows;
  columns_ = columns;
  top_ = 1;
  bottom_ = rows;
  row_ = std::min(row_, rows);
  column_ = std::min(column_, columns);
  wrapPending_ = false;
}

}  // namespace test_support
