#include "terminal/frame.h"

#include <algorithm>

#include "console/cp437.h"
#include "terminal/seven_bit.h"

namespace tty {

namespace {

static_assert(sizeof(Cell) == 2, "rows are compared as plain bytes");

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kClearPlain = "\x1b[0m\x1b[H\x1b[2J";
// Unchanged cells cheaper to write again than to move the cursor past.
constexpr int kGapBytes = 6;
constexpr std::string_view kNotice = "Please make the window at least 80 columns by 24 rows.";

// The most one cell can cost: a cursor move, a full SGR, a glyph (written 4 bytes wide).
constexpr std::size_t kCellMost = sizeof "\x1b[25;80H" + sizeof "\x1b[0;1;5;97;47m" + 4;
// Everything else in a frame is a few short fixed sequences and the notice.
constexpr std::size_t kFrameRest = TextScreen::rows + 512;

// PC colour numbers 0-7 to ANSI colour numbers.
constexpr char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

int digits(int value) { return value >= 10 ? 2 : 1; }

// A cell that shows nothing but its background.
bool blankCode(std::uint8_t code) { return code == ' ' || code == 0 || code == 0xFF; }

// The bytes of a move within a row, from a known column (0: unknown) to another.
int columnMoveCost(int from, int to) {
  if (to == from) return 0;
  if (to == 1) return 1;      // CR
  int cost = 3 + digits(to);  // CHA
  if (from == 0) return cost;
  int count = from > to ? from - to : to - from;
  cost = std::min(cost, count == 1 ? 3 : 3 + digits(count));  // CUF, CUB
  if (from > to) cost = std::min(cost, count);                // backspaces
  return cost;
}

}  // namespace

FrameComposer::FrameComposer(const Capabilities& capabilities, Charset charset)
    : brightByBold_(capabilities.colours < 16), backColourErase_(capabilities.backColourErase) {
  const AlternateCharset& alternate = capabilities.alternate;
  for (int code = 0; code < 256; ++code) {
    Glyph& glyph = glyphs_[code];
    auto byte = static_cast<std::uint8_t>(code);
    if (charset == Charset::utf8) {
      std::string_view utf8 = console::cp437Utf8(byte);
      std::copy(utf8.begin(), utf8.end(), glyph.bytes);
      glyph.length = static_cast<std::uint8_t>(utf8.size());
      continue;
    }
    SevenBitGlyph form = sevenBitGlyph(byte);
    glyph.graphic = alternate.has(form.graphic);
    glyph.bytes[0] =
        glyph.graphic ? alternate.glyphs[static_cast<unsigned char>(form.graphic)] : form.ascii;
    glyph.length = 1;
  }
  if (charset == Charset::ascii && alternate.usable()) {
    enterGraphics_ = alternate.enter;
    leaveGraphics_ = alternate.leave;
  }
  // Each cell may switch the alternate set on or off.
  std::size_t cellMost = kCellMost + std::max(enterGraphics_.size(), leaveGraphics_.size());
  std::size_t most = TextScreen::rows * TextScreen::columns * cellMost + kFrameRest;
  bytes_ = std::make_unique_for_overwrite<char[]>(most);
  at_ = bytes_.get();
}

void TerminalShown::forget(TerminalSize size, bool cursorHidden) {
  size_ = size;
  known_ = false;
  noticeShown_ = false;
  pen_ = -1;
  cursorRow_ = cursorColumn_ = 0;
  cursor_ = cursorHidden ? Visibility::hidden : Visibility::unknown;
}

void TerminalShown::resized(TerminalSize size) {
  Visibility cursor = cursor_;
  forget(size, false);
  cursor_ = cursor;
}

bool TerminalShown::bottomRowBlank() const {
  for (std::size_t at = kCells - TextScreen::columns; at < kCells; ++at) {
    if (cells_[at].code != ' ' && cells_[at].code != 0) return false;
  }
  return true;
}

std::string_view FrameComposer::compose(TerminalShown& shown, const TextScreen& now) {
  return composeFrom(shown, {&now.cell(1, 1), now.cursorRow(), now.cursorColumn(),
                             now.cursorShown(), now.counts()});
}

std::string_view FrameComposer::composeAgain(TerminalShown& shown) {
  return composeFrom(shown, {shown.cells_.data(), shown.screenRow_, shown.screenColumn_,
                             shown.screenCursorShown_, shown.counts_});
}

std::string_view FrameComposer::composeFrom(TerminalShown& shown, const Source& now) {
  // The wrapper's opening goes in front once the frame is known to need it.
  char* const body = bytes_.get() + kSyncBegin.size();
  at_ = body;
  touchedRow_ = 0;
  manyRows_ = false;
  size_ = shown.size_;
  pen_ = shown.pen_;
  cursorRow_ = shown.cursorRow_;
  cursorColumn_ = shown.cursorColumn_;
  cursor_ = shown.cursor_;
  const ScreenEvents events = console::eventsBetween(shown.counts_, now.counts);
  if (!shown.fits()) {
    showNotice(shown);
    if (now.cells != shown.cells_.data()) {
      std::memcpy(shown.cells_.data(), now.cells, sizeof shown.cells_);
    }
  } else {
    rebased_ = false;
    if (size_.rows < kRows || shown.rowOffset_ != 0) {
      placeRows(shown, now);
    } else {
      rowOffset_ = 0;  // every row, where it is: most terminals
      firstRow_ = 1;
      lastRow_ = kRows;
    }
    if (!shown.known_) {
      clearTerminal(now, events);
      shown.known_ = true;
    } else if (events.cleared) {
      // After a clear the grid starts afresh: either erase and paint what differs from the
      // blank grid, or paint what differs from the terminal as it stands. A scroll since
      // then moved only what the terminal never saw.
      if (eraseIsCheaper(now, shown, events.clearAttribute)) eraseGrid(events.clearAttribute);
    } else if (events.scrolls > 0) {
      scrollWindow(events.scrolls, now, shown);
    }
    paintChanges(now, shown);
    leaveGraphics();
    placeCursor(now);
  }
  if (events.bells > 0) put('\a');
  shown.screenRow_ = now.cursorRow;
  shown.screenColumn_ = now.cursorColumn;
  shown.screenCursorShown_ = now.cursorShown;
  shown.counts_ = now.counts;
  shown.pen_ = pen_;
  shown.cursorRow_ = cursorRow_;
  shown.cursorColumn_ = cursorColumn_;
  shown.cursor_ = cursor_;
  if (at_ == body) return {};  // nothing changed: send nothing
  if (!manyRows_) return {body, static_cast<std::size_t>(at_ - body)};
  std::memcpy(bytes_.get(), kSyncBegin.data(), kSyncBegin.size());
  put(kSyncEnd);
  return {bytes_.get(), static_cast<std::size_t>(at_ - bytes_.get())};
}

// Which of the grid's rows the terminal shows, and where. A window of 24 rows shows the
// text window, unless row 25 has something to show; then it shows rows 2 to 25, and a
// change of the two paints the terminal afresh.
void FrameComposer::placeRows(TerminalShown& shown, const Source& now) {
  int offset = 0;
  if (size_.rows < kRows) {
    const Cell* bottom = now.row(kRows);
    offset = now.cursorShown && now.cursorRow == kRows ? 1 : 0;
    for (int column = 0; column < kColumns && offset == 0; ++column) {
      if (!blankCode(bottom[column].code)) offset = 1;
    }
  }
  if (offset != shown.rowOffset_) {
    shown.rowOffset_ = offset;
    shown.known_ = false;
  }
  rowOffset_ = offset;
  firstRow_ = 1 + offset;
  lastRow_ = std::min(kRows, size_.rows + offset);
}

// The whole terminal blank, then every cell that differs from it. Where the terminal is
// the grid's size and erases in the current colours, it is erased in the grid's own
// background; elsewhere in the terminal's colours, so a larger window shows the rest empty.
void FrameComposer::clearTerminal(const Source& now, const ScreenEvents& events) {
  std::uint8_t background = events.cleared ? events.clearAttribute : now.cells[0].attribute;
  bool exact = size_.rows <= kRows && size_.columns == kColumns;  // the grid covers it
  if (backColourErase_ && exact) {
    usePen(background);
  } else {
    put("\x1b[0m");
    pen_ = -1;
  }
  // The text window is the scroll region for the whole run, so a scroll is line feeds alone.
  put("\x1b[1;");
  putNumber(TextScreen::windowBottom - rowOffset_);
  put("r\x1b[H\x1b[2J");
  cursorRow_ = firstRow_;
  cursorColumn_ = 1;
  manyRows_ = true;
  if (backColourErase_ && exact) {
    forgetAll(Cell{' ', background});
  } else if (backColourErase_ && size_.columns == kColumns) {
    eraseGrid(background);
  } else {
    base_.fill(nullptr);  // blanks in the terminal's colours: every cell is painted
    rebased_ = true;
  }
}

// Whether erasing the grid and painting what differs from the blank grid beats painting
// what differs from the terminal as it stands. Counted in glyph bytes, taken as one for
// codes below 128 and as the line-drawing glyphs' length above: a frame's lines are worth
// keeping where they stand. Eight cells at a time, in vector registers (a GCC and Clang
// extension): this runs on every clear.
bool FrameComposer::eraseIsCheaper(const Source& now, const TerminalShown& shown,
                                   std::uint8_t attribute) const {
  if (!backColourErase_ || size_.columns != kColumns) return false;
  using Lanes = std::int16_t __attribute__((vector_size(16)));
  constexpr int kLanes = sizeof(Lanes) / sizeof(Cell);
  static_assert(kColumns % kLanes == 0);
  auto everyLane = [](Cell cell) {
    std::int16_t lane = 0;
    std::memcpy(&lane, &cell, sizeof cell);
    return Lanes{} + lane;
  };
  const Lanes blanks = everyLane({' ', attribute});
  const Lanes highCode = everyLane({0x80, 0});
  // In the 7-bit form a line glyph is one byte, but it may cost a switch of character set.
  const int wide = glyphs_[0xC4].graphic ? 2 : glyphs_[0xC4].length;
  const Lanes wideExtra = Lanes{} + static_cast<std::int16_t>(wide - 1);
  Lanes paintAsIs{};
  Lanes paintErased{};
  // The terminal shows the copy of the last screen as it stands: a clear is the first
  // thing a frame looks at.
  for (int row = 1; row <= kRows; ++row) {
    const Cell* wanted = now.row(row);
    const Cell* have = shown.row(row);
    // A true comparison is -1 in every bit of its lane.
    for (int column = 0; column < kColumns; column += kLanes) {
      Lanes want;
      Lanes had;
      std::memcpy(&want, wanted + column, sizeof want);
      std::memcpy(&had, have + column, sizeof had);
      const Lanes bytes = 1 + (((want & highCode) != 0) & wideExtra);
      paintAsIs += (want != had) & bytes;
      paintErased += (want != blanks) & bytes;
    }
  }
  int asIs = 0;
  int erased = 8;  // the erase itself
  for (int lane = 0; lane < kLanes; ++lane) {
    asIs += paintAsIs[lane];
    erased += paintErased[lane];
  }
  return erased < asIs;
}

void FrameComposer::eraseGrid(std::uint8_t attribute) {
  usePen(attribute);
  if (size_.rows <= kRows) {
    // From the top left to the end: exactly the grid. An erase up to the cursor on the
    // last row would do too, but xterm.js fails on it.
    moveTo(firstRow_, 1);
    put("\x1b[J");
  } else {
    moveTo(kRows, kColumns);
    put("\x1b[1J");  // start of screen to the cursor: exactly the grid's rows
  }
  manyRows_ = true;
  forgetAll(Cell{' ', attribute});
}

// The terminal shows `blank` in every cell: every row's base is one blank row.
void FrameComposer::forgetAll(Cell blank) {
  blanks_.fill(blank);
  base_.fill(blanks_.data());
  rebased_ = true;
}

void FrameComposer::scrollWindow(int count, const Source& now, const TerminalShown& shown) {
  constexpr int window = TextScreen::windowBottom;
  if (count >= window) return;  // nothing survives: the diff repaints the window
  // Rows brought in take the pen's background, where the terminal erases in it. The grid
  // filled them in the attribute of that time, which the last cell of the bottom row most
  // likely still has.
  std::uint8_t fill = now.row(window)[kColumns - 1].attribute;
  bool filled = backColourErase_ && size_.columns == kColumns;
  if (filled) {
    usePen(fill);
  } else if (size_.columns != kColumns) {
    put("\x1b[0m");  // keep the area right of the grid in the terminal's own colours
    pen_ = -1;
  }
  moveTo(window, 1);
  std::memset(at_, '\n', static_cast<std::size_t>(count));
  at_ += count;
  manyRows_ = true;

  for (int row = 1; row <= window - count; ++row) base_[row] = shown.row(row + count);
  base_[kRows] = shown.row(kRows);
  rebased_ = true;
  if (filled) blanks_.fill(Cell{' ', fill});
  // Blank in the terminal's colours where it does not erase in the pen's: painted cell by
  // cell.
  std::fill(base_.begin() + window - count + 1, base_.begin() + window + 1,
            filled ? blanks_.data() : nullptr);
}

// Paints each row that differs from what the terminal shows there, and keeps the copy of
// the screen shown up to date. Rows are taken top down: a row's base may be a row further
// down of the copy (after a scroll), and a row is only written after every row above it.
void FrameComposer::paintChanges(const Source& now, TerminalShown& shown) {
  // Every row, on most terminals: bounds the compiler knows.
  if (firstRow_ == 1 && lastRow_ == kRows) return paintRows(now, shown, 1, kRows);
  paintRows(now, shown, firstRow_, lastRow_);
  // The row the window leaves out (row 1 or row 25) is kept in the copy alone. It is no
  // row's base, so it may be taken last.
  const int leftOut = firstRow_ == 1 ? kRows : 1;
  if (now.row(leftOut) != shown.row(leftOut)) {
    std::memcpy(shown.row(leftOut), now.row(leftOut), sizeof(Cell) * kColumns);
  }
}

// The rows from `first` to `last`.
[[gnu::always_inline]] inline void FrameComposer::paintRows(const Source& now,
                                                            TerminalShown& shown, int first,
                                                            int last) {
  constexpr std::size_t rowBytes = sizeof(Cell) * kColumns;
  if (!rebased_) {
    // The terminal shows the copy as it stands, row for row: most frames.
    const Cell* wanted = now.row(first);
    Cell* copy = shown.row(first);
    for (int row = first; row <= last; ++row, wanted += kColumns, copy += kColumns) {
      if (std::memcmp(wanted, copy, rowBytes) == 0) continue;
      paintRow(row, wanted, copy);
      if (copy != wanted) std::memcpy(copy, wanted, rowBytes);
    }
    return;
  }
  for (int row = first; row <= last; ++row) {
    const Cell* wanted = now.row(row);
    const Cell* base = base_[row];
    Cell* copy = shown.row(row);
    if (base != nullptr && std::memcmp(wanted, base, rowBytes) == 0) {
      if (base != copy) std::memcpy(copy, wanted, rowBytes);
      continue;
    }
    paintRow(row, wanted, base);
    if (copy != wanted) std::memcpy(copy, wanted, rowBytes);
  }
}

void FrameComposer::paintRow(int row, const Cell* wanted, const Cell* shown) {
  const bool all = shown == nullptr;
  touch(row);
  int column = all ? 0 : nextChange(wanted, shown, 0);
  while (column < kColumns) {
    moveTo(row, column + 1);
    usePen(wanted[column].attribute);
    column = paintRun(wanted, shown, column, all);
    cursorColumn_ = column + 1;
    if (!all) column = nextChange(wanted, shown, column);
  }
  // Autowrap is off: after the last column the cursor stays put (or, on a wider terminal,
  // moves on); either way its column is not where the next cell goes, but its row is.
  if (cursorColumn_ > kColumns) cursorColumn_ = 0;
}

// The first column from `column` on whose cell the terminal does not show; kColumns if
// none. Four cells at a time: most of a row is usually unchanged.
int FrameComposer::nextChange(const Cell* wanted, const Cell* shown, int column) {
  for (; column + 4 <= kColumns; column += 4) {
    std::uint64_t want = 0;
    std::uint64_t have = 0;
    std::memcpy(&want, wanted + column, sizeof want);
    std::memcpy(&have, shown + column, sizeof have);
    if (want != have) break;
  }
  while (column < kColumns && wanted[column] == shown[column]) ++column;
  return column;
}

// Writes the cells from `column` on that need writing in the pen's colours, and the
// unchanged cells between them where their glyphs cost fewer bytes than a cursor move past
// them; returns the column after the last one written. The span is found first, so that
// the glyphs go out in one tight loop.
int FrameComposer::paintRun(const Cell* wanted, const Cell* shown, int column, bool all) {
  const std::uint8_t pen = wanted[column].attribute;
  const Glyph* glyphs = glyphs_.data();
  int end = column + 1;
  if (all) {
    while (end < kColumns && wanted[end].attribute == pen) ++end;
  } else {
    // A gap of unchanged cells is taken in only once a changed cell follows it: until
    // then `end` stays where the gap began.
    // Walked by pointer: the fewest instructions a cell.
    const Cell* const rowEnd = wanted + kColumns;
    const Cell* gapStart = nullptr;
    int gapBytes = 0;
    const Cell* next = wanted + end;
    const Cell* nextShown = shown + end;
    for (; next != rowEnd; ++next, ++nextShown) {
      const Cell cell = *next;
      if (cell.attribute != pen) break;
      if (cell != *nextShown) {
        gapBytes = 0;
        continue;
      }
      if (gapBytes == 0) gapStart = next;
      gapBytes += glyphs[cell.code].length;
      if (gapBytes > kGapBytes) break;
    }
    end = static_cast<int>((gapBytes == 0 ? next : gapStart) - wanted);
  }
  putGlyphs(wanted + column, wanted + end);
  return end;
}

// The output position is kept in a local: a store through a cell, bytes as it is, could
// alias any member.
void FrameComposer::putGlyphs(const Cell* from, const Cell* to) {
  char* at = at_;
  const Glyph* glyphs = glyphs_.data();
  if (enterGraphics_.empty()) {
    // Two cells a turn: this loop carries every glyph of a full repaint.
    const Cell* cell = from;
    const Cell* const pairsEnd = from + ((to - from) & ~std::ptrdiff_t{1});
    for (; cell != pairsEnd; cell += 2) {
      const Glyph& first = glyphs[cell[0].code];
      const Glyph& second = glyphs[cell[1].code];
      std::memcpy(at, first.bytes, sizeof first.bytes);
      at += first.length;
      std::memcpy(at, second.bytes, sizeof second.bytes);
      at += second.length;
    }
    if (cell != to) {
      const Glyph& last = glyphs[cell->code];
      std::memcpy(at, last.bytes, sizeof last.bytes);
      at += last.length;
    }
    at_ = at;
    return;
  }
  bool graphics = graphicsOn_;
  for (const Cell* cell = from; cell != to; ++cell) {
    const Glyph& glyph = glyphs[cell->code];
    if (glyph.graphic != graphics) {
      const std::string& change = graphics ? leaveGraphics_ : enterGraphics_;
      std::memcpy(at, change.data(), change.size());
      at += change.size();
      graphics = glyph.graphic;
    }
    std::memcpy(at, glyph.bytes, sizeof glyph.bytes);
    at += glyph.length;
  }
  graphicsOn_ = graphics;
  at_ = at;
}

void FrameComposer::leaveGraphics() {
  if (!graphicsOn_) return;
  put(leaveGraphics_);
  graphicsOn_ = false;
}

void FrameComposer::placeCursor(const Source& now) {
  if (now.cursorShown && rowShown(now.cursorRow)) {
    moveTo(now.cursorRow, now.cursorColumn);
    if (cursor_ != Visibility::shown) put("\x1b[?25h");
    cursor_ = Visibility::shown;
  } else {
    if (cursor_ != Visibility::hidden) put("\x1b[?25l");
    cursor_ = Visibility::hidden;
  }
}

void FrameComposer::showNotice(TerminalShown& shown) {
  // Until the window fits, nothing of the grid is shown (and the terminal drops the keys).
  shown.known_ = false;
  if (shown.noticeShown_) return;
  shown.noticeShown_ = true;
  manyRows_ = true;
  put(kClearPlain);
  pen_ = -1;
  put(kNotice.substr(0, static_cast<std::size_t>(std::max(size_.columns, 1))));
  forgetCursor();
  if (cursor_ != Visibility::hidden) put("\x1b[?25l");
  cursor_ = Visibility::hidden;
}

// The shortest of the usual moves: CR, LF, backspace, cursor forward or back, column or
// row absolute, full position; a line feed never from the window's bottom row, which
// would scroll it.
void FrameComposer::moveTo(int row, int column) {
  if (row == cursorRow_ && column == cursorColumn_) return;
  if (row == cursorRow_) {
    // Within the row a move is never longer than a full position.
    int from = cursorColumn_;
    cursorColumn_ = column;
    putColumnMove(from, column);
    return;
  }
  const bool lineFeedMoves =
      cursorRow_ != 0 && row == cursorRow_ + 1 && cursorRow_ < TextScreen::windowBottom;
  if (lineFeedMoves && column == 1) {
    put("\r\n");  // as short as a move can be
    cursorRow_ = row;
    cursorColumn_ = column;
    return;
  }
  enum class Way { lineFeed, rowAbsolute, position } way = Way::position;
  const int terminalRow = row - rowOffset_;
  int cost = 3 + (terminalRow == 1 && column == 1 ? 0 : digits(terminalRow)) +
             (column == 1 ? 0 : 1 + digits(column));
  auto consider = [&](Way candidate, int candidateCost) {
    if (candidateCost < cost) {
      cost = candidateCost;
      way = candidate;
    }
  };
  // A line feed and a column move always beat a row move and the same column move.
  if (lineFeedMoves) {
    consider(Way::lineFeed, 1 + columnMoveCost(cursorColumn_, column));
  } else if (cursorColumn_ != 0) {
    consider(Way::rowAbsolute, 3 + digits(terminalRow) + columnMoveCost(cursorColumn_, column));
  }
  switch (way) {
    case Way::position:
      put("\x1b[");
      if (terminalRow != 1 || column != 1) putNumber(terminalRow);
      if (column != 1) {
        put(';');
        putNumber(column);
      }
      put('H');
      cursorRow_ = row;
      cursorColumn_ = column;
      return;
    case Way::lineFeed:
      put('\n');  // the column stays
      break;
    case Way::rowAbsolute:
      put("\x1b[");
      putNumber(terminalRow);
      put('d');  // VPA: the column stays
      break;
  }
  cursorRow_ = row;
  int from = cursorColumn_;
  cursorColumn_ = column;
  putColumnMove(from, column);
}

// The move within a row that columnMoveCost counts.
void FrameComposer::putColumnMove(int from, int to) {
  if (to == from) return;
  if (to == 1) {
    put('\r');
    return;
  }
  const int absolute = 3 + digits(to);
  const int count = from > to ? from - to : to - from;
  const int relative = count == 1 ? 3 : 3 + digits(count);
  if (from != 0 && from > to && count <= relative && count <= absolute) {
    for (int i = 0; i < count; ++i) put('\b');
    return;
  }
  put("\x1b[");
  if (from != 0 && relative <= absolute) {
    if (count > 1) putNumber(count);
    put(to > from ? 'C' : 'D');
    return;
  }
  putNumber(to);
  put('G');
}

// The shortest SGR from the colours the terminal has: only what changes, or everything
// from a reset. Turning bold or blink off always goes through the reset, which every
// terminal knows, and so does a pen that is unknown.
void FrameComposer::usePen(std::uint8_t attribute) {
  if (pen_ == attribute) return;
  const bool bright = (attribute & 0x08) != 0;
  const bool bold = bright && brightByBold_;
  const bool blink = (attribute & 0x80) != 0;
  const char foreground[2] = {bright && !brightByBold_ ? '9' : '3', kAnsiColour[attribute & 0x07]};
  const char background[2] = {'4', kAnsiColour[(attribute >> 4) & 0x07]};
  put("\x1b[");
  bool fromReset = pen_ < 0;
  bool newForeground = true;
  bool newBackground = true;
  if (!fromReset) {
    const auto old = static_cast<std::uint8_t>(pen_);
    const bool oldBold = (old & 0x08) != 0 && brightByBold_;
    const bool oldBlink = (old & 0x80) != 0;
    fromReset = (oldBold && !bold) || (oldBlink && !blink);
    newForeground = fromReset || (old & 0x0F) != (attribute & 0x0F);
    newBackground = fromReset || (old & 0x70) != (attribute & 0x70);
    if (!fromReset) {
      // Only bold or blink turned on, or a colour changed.
      bool first = true;
      auto part = [&](std::string_view text) {
        if (!first) put(';');
        put(text);
        first = false;
      };
      if (bold && !oldBold) part("1");
      if (blink && !oldBlink) part("5");
      if (newForeground) part({foreground, 2});
      if (newBackground) part({background, 2});
      put('m');
      pen_ = attribute;
      return;
    }
  }
  put("0;");
  if (bold) put("1;");
  if (blink) put("5;");
  put({foreground, 2});
  put(';');
  put({background, 2});
  put('m');
  pen_ = attribute;
}

// Rows and columns only: one or two digits.
void FrameComposer::putNumber(int value) {
  if (value >= 10) put(static_cast<char>('0' + value / 10 % 10));
  put(static_cast<char>('0' + value % 10));
}

}  // namespace tty
