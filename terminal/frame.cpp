#include "terminal/frame.h"

#include <algorithm>
#include <bit>

#include "console/cp437.h"
#include "terminal/erase_count.h"
#include "terminal/seven_bit.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tty {

namespace {

static_assert(sizeof(Cell) == 2, "rows are compared as plain bytes");

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kClearPlain = "\x1b[0m\x1b[H\x1b[2J";
// Unchanged cells cheaper to write again than to move the cursor past.
constexpr int kGapBytes = 6;
constexpr int kColumnsInRow = TextScreen::columns;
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
    : brightByBold_(capabilities.colours < 16),
      backColourErase_(capabilities.backColourErase),
      repeat_(capabilities.repeat),
      repeatMultibyte_(capabilities.repeatMultibyte),
      // Erased cells take the pen's background only with bce; the grid has no blank in
      // the terminal's own colours.
      eraseCharacters_(capabilities.backColourErase && capabilities.eraseCharacters),
      eraseLine_(capabilities.backColourErase && capabilities.eraseLine),
      runsMatter_(repeat_ || eraseCharacters_ || eraseLine_),
      countErase_(eraseCounter()) {
  const AlternateCharset& alternate = capabilities.alternate;
  // What the line-drawing set prints unchanged: ASCII up to 0x5e, less any byte it shows a
  // line for (the terminal's acsc tells which).
  std::array<bool, 128> unchanged{};
  for (int byte = 0x20; byte < 0x5f; ++byte) unchanged[byte] = true;
  for (char shown : alternate.glyphs) {
    if (shown > 0) unchanged[static_cast<unsigned char>(shown)] = false;
  }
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
    const bool graphic = alternate.has(form.graphic);
    glyph.bytes[0] = graphic ? alternate.glyphs[static_cast<unsigned char>(form.graphic)] : form.ascii;
    glyph.length = 1;
    glyph.set = graphic                                            ? Set::lines
                : unchanged[static_cast<unsigned char>(form.ascii)] ? Set::either
                                                                    : Set::text;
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
  std::size_t at = kCells - TextScreen::columns;
#if defined(__SSE2__)
  // Eight cells at a time: each code, the low byte, a blank or 0.
  const __m128i codes = _mm_set1_epi16(0x00FF);
  const __m128i blank = _mm_set1_epi16(' ');
  const __m128i zero = _mm_setzero_si128();
  __m128i other = zero;  // -1 in a lane that held anything else
  for (; at < kCells; at += 8) {
    const __m128i code = _mm_and_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cells_[at])), codes);
    other = _mm_or_si128(other, _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi16(code, blank),
                                                              _mm_cmpeq_epi16(code, zero)),
                                                 _mm_set1_epi16(-1)));
  }
  return _mm_movemask_epi8(other) == 0;
#else
  for (; at < kCells; ++at) {
    if (cells_[at].code != ' ' && cells_[at].code != 0) return false;
  }
  return true;
#endif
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
  // On a wider terminal EL would reach past the grid, which keeps the terminal's colours.
  eraseToEnd_ = eraseLine_ && size_.columns == kColumns;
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
// keeping where they stand. Where the terminal repeats, a cell equal to the one before it
// costs nothing: the run goes out as its first glyph and a repeat (erase_count.h counts).
bool FrameComposer::eraseIsCheaper(const Source& now, const TerminalShown& shown,
                                   std::uint8_t attribute) const {
  if (!backColourErase_ || size_.columns != kColumns) return false;
  // In the 7-bit form a line glyph is one byte, but it may cost a switch of character set.
  const Glyph& line = glyphs_[0xC4];
  const int wide = line.set == Set::lines ? 2 : line.length;
  // What erasing costs, less what painting as things stand costs: each cell's glyph bytes,
  // one, or for codes of 128 and more `wide`; and the erase itself.
  const EraseCount count =
      countErase_(now.cells, shown.cells_.data(), Cell{' ', attribute}, repeat_);
  return 8 + count.cells + (wide - 1) * count.high < 0;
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
    if (!all) column = nextChange(wanted, shown, column);
  }
  // Autowrap is off: after the last column the cursor stays put (or, on a wider terminal,
  // moves on); either way its column is not where the next cell goes, but its row is.
  if (cursorColumn_ > kColumns) cursorColumn_ = 0;
}

// The first column from `column` on whose cell the terminal does not show; kColumns if
// none. Several cells at a time: most of a row is usually unchanged.
int FrameComposer::nextChange(const Cell* wanted, const Cell* shown, int column) {
#if defined(__SSE2__)
  for (; column + 8 <= kColumns; column += 8) {
    const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wanted + column));
    const __m128i have = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shown + column));
    const int same = _mm_movemask_epi8(_mm_cmpeq_epi16(want, have));
    if (same != 0xFFFF) return column + std::countr_zero(static_cast<unsigned>(~same)) / 2;
  }
#endif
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

namespace {

// The first column from `column` on whose cell is not `cell`; kColumns if none. Runs of a
// box's lines and of blanks are long: eight cells at a time, once past a short one's end.
[[gnu::always_inline]] inline int runEnd(const Cell* wanted, int column, Cell cell) {
#if defined(__SSE2__)
  if (column >= kColumnsInRow || wanted[column] != cell) return column;
  ++column;
  std::int16_t lane = 0;
  std::memcpy(&lane, &cell, sizeof cell);
  const __m128i same = _mm_set1_epi16(lane);
  for (; column + 8 <= kColumnsInRow; column += 8) {
    const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wanted + column));
    const int equal = _mm_movemask_epi8(_mm_cmpeq_epi16(want, same));
    if (equal != 0xFFFF) return column + std::countr_zero(static_cast<unsigned>(~equal)) / 2;
  }
#endif
  while (column < kColumnsInRow && wanted[column] == cell) ++column;
  return column;
}

// CSI n X and CSI n b, a count of one left out.
int countedCost(int count) { return count == 1 ? 3 : 3 + digits(count); }

void putCounted(char*& at, int count, char final) {
  *at++ = '\x1b';
  *at++ = '[';
  if (count >= 10) *at++ = static_cast<char>('0' + count / 10);
  if (count > 1) *at++ = static_cast<char>('0' + count % 10);
  *at++ = final;
}

}  // namespace

// Writes the cells from `column` on that need writing in the pen's colours, and the
// unchanged cells between them where their glyphs cost fewer bytes than a cursor move past
// them; returns the column after the last one it took care of, and leaves cursorColumn_
// where the terminal's cursor is. A run of equal cells may go out as one glyph and a
// repeat, and a run of blanks as an erase, whichever is shortest.
[[gnu::always_inline]] inline int FrameComposer::paintRun(const Cell* wanted, const Cell* shown, int column,
                                                          bool all) {
  const std::uint8_t pen = wanted[column].attribute;
  const Glyph* const glyphs = glyphs_.data();
  // The output position is kept in a local: a store through a cell, bytes as it is, could
  // alias any member.
  char* at = at_;
  bool graphics = graphicsOn_;
  auto put = [&](const Glyph& glyph) {
    if (glyph.set != Set::either && (glyph.set == Set::lines) != graphics) {
      const std::string& change = graphics ? leaveGraphics_ : enterGraphics_;
      std::memcpy(at, change.data(), change.size());
      at += change.size();
      graphics = !graphics;
    }
    std::memcpy(at, glyph.bytes, sizeof glyph.bytes);
    at += glyph.length;
  };
  // A gap of unchanged cells goes out as it comes, and is taken back once it costs more
  // than a move past it, or when no changed cell follows it in this run.
  int gapStart = -1;  // its first cell; -1 outside a gap
  char* gapAt = nullptr;
  bool gapGraphics = false;
  int gapBytes = 0;
  int i = column;
  while (i < kColumns) {
#if defined(__SSE2__)
    // Up to sixteen cells at a time while they are printable ASCII in the pen (each glyph
    // its code's byte) and none is a changed one in four equal cells (a run, for below):
    // most of a page of text. The rules are the ones cell by cell below; the cells of a
    // gap are one byte each.
    // A cell the vectors would stop at at once (a line glyph, another colour) goes straight
    // to the rules cell by cell.
    if (!graphics && i + 8 <= kColumns && wanted[i].attribute == pen &&
        static_cast<std::uint8_t>(wanted[i].code - 0x20) < 0x7F - 0x20) {
      const __m128i inPen = _mm_set1_epi16(static_cast<short>(pen << 8 | 0x20));
      const __m128i printable = _mm_set1_epi16(0x7F - 0x20 - 1);
      const __m128i zero = _mm_setzero_si128();
      const __m128i codes = _mm_set1_epi16(0x00FF);
      auto load = [](const Cell* cells) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
      };
      // 0 exactly for the pen's attribute and codes 0x20 to 0x7e.
      auto plain = [&](__m128i cells) {
        return _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(cells, inPen), printable), zero);
      };
      auto bits = [](__m128i first, __m128i second) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(first, second)));
      };
      const bool runs = runsMatter_;
      do {
        // Sixteen, or eight near the row's end.
        const bool sixteen = i + 16 <= kColumns;
        const unsigned lanes = sixteen ? 0xFFFF : 0x00FF;
        const __m128i first = load(wanted + i);
        const __m128i second = sixteen ? load(wanted + i + 8) : zero;
        const unsigned same =
            all ? 0
                : bits(_mm_cmpeq_epi16(first, load(shown + i)),
                       sixteen ? _mm_cmpeq_epi16(second, load(shown + i + 8)) : zero);
        if (same == lanes && gapStart < 0) {
          // Eight or more unchanged: too long a gap; the run ends here.
          gapStart = i;
          gapAt = at;
          gapBytes = kGapBytes + 1;
          break;
        }
        const unsigned changed = ~same & 0xFFFF;
        // The next cells; the row's last has none (the grid may end there).
        const __m128i firstNext = i + 8 < kColumns ? load(wanted + i + 1) : _mm_srli_si128(first, 2);
        const __m128i secondNext = !sixteen              ? zero
                                   : i + 16 < kColumns ? load(wanted + i + 9)
                                                       : _mm_srli_si128(second, 2);
        unsigned stops = ~bits(plain(first), plain(second)) & 0xFFFF;
        unsigned run = 0;  // changed cells among four equal ones
        if (runs) {
          const unsigned equal = bits(_mm_cmpeq_epi16(first, firstNext),
                                      _mm_cmpeq_epi16(second, secondNext)) &
                                 (lanes >> 1);
          run = equal & (equal >> 1) & (equal >> 2);  // the first of four equal
          run |= run << 1;
          run = (run | run << 2) & changed;
        }
        // Most often: all sixteen plain, the last changed, no run, no gap too long, and
        // no gap going on into them.
        unsigned unchanged = same;
        unchanged &= unchanged >> 1;
        unchanged &= unchanged >> 2;
        unchanged &= unchanged >> 3;
        if ((stops | run | unchanged | (same & 0x8000)) == 0 && (gapStart < 0 || (same & 1) == 0)) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                           _mm_packus_epi16(_mm_and_si128(first, codes), _mm_and_si128(second, codes)));
          at += 16;
          i += 16;
          gapStart = -1;
          continue;
        }
        stops |= run;
        stops |= ~lanes & 0xFFFF;
        int take = std::countr_zero(stops | 0x10000);
        // Seven unchanged cells in a row after a changed one: the run ends where they begin.
        const int longGap = std::countr_zero(unchanged | 0x10000);
        const bool endsInGap = longGap > 0 && longGap < take;
        if (endsInGap) take = longGap;
        if (take == 0) break;
        const unsigned taken = changed & ((1u << take) - 1);
        // Unchanged cells at the start go on with a gap, or open one.
        const int leading = taken == 0 ? take : std::countr_zero(taken);
        if (leading > 0 && gapStart < 0) {
          gapStart = i;
          gapAt = at;
          gapGraphics = false;
          gapBytes = 0;
        }
        if (gapStart >= 0 && gapBytes + leading > kGapBytes) {
          gapBytes += leading;
          break;  // a move past it is shorter: the run ends where the gap began
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                         _mm_packus_epi16(_mm_and_si128(first, codes), _mm_and_si128(second, codes)));
        at += take;
        i += take;
        if (taken == 0) {
          gapBytes += take;
        } else {
          // Unchanged cells at the end open a gap.
          const int trailing = take - 1 - (31 - std::countl_zero(taken));
          gapStart = trailing > 0 ? i - trailing : -1;
          gapAt = at - trailing;
          gapGraphics = false;
          gapBytes = trailing;
          if (trailing > kGapBytes) break;
        }
        if (endsInGap) {
          gapStart = i;
          gapAt = at;
          gapBytes = kGapBytes + 1;
          break;
        }
        if (take < (sixteen ? 16 : 8)) break;
      } while (i + 8 <= kColumns);
      if (i >= kColumns || (gapStart >= 0 && gapBytes > kGapBytes)) break;
    }
#endif
    const Cell cell = wanted[i];
    if (cell.attribute != pen) break;
    const Glyph& glyph = glyphs[cell.code];
    if (!all && cell == shown[i]) {
      if (gapStart < 0) {
        gapStart = i;
        gapAt = at;
        gapGraphics = graphics;
        gapBytes = 0;
      }
      gapBytes += glyph.length;
      if (gapBytes > kGapBytes) break;
      put(glyph);
      ++i;
      continue;
    }
    gapStart = -1;
    if (!runsMatter_ || i + 1 == kColumns || wanted[i + 1] != cell) {
      put(glyph);
      ++i;
      continue;
    }
    // A run of equal cells. It is painted from its first cell written in this run (those
    // before this one went out just now, and may be taken back) to its last one that
    // changed; the unchanged rest is left as it is.
    const int end = runEnd(wanted, i + 2, cell);
    int last = end - 1;
    if (!all) {
      while (wanted[last] == shown[last]) --last;
    }
    int before = 0;
    while (i - before > column && wanted[i - before - 1] == cell) ++before;
    const int first = i - before;
    const int count = last - first + 1;
    const int length = glyph.length;
    enum class Way { paint, repeat, erase, eraseLine } way = Way::paint;
    int best = count * length;
    if (repeat_ && (length == 1 || repeatMultibyte_) && length + countedCost(count - 1) < best) {
      way = Way::repeat;
      best = length + countedCost(count - 1);
    }
    if (cell.code == ' ' && (eraseCharacters_ || eraseToEnd_)) {
      // Erasing leaves the cursor at the run's first cell; painting, after its last. What
      // follows counts: the next change is reached from either place.
      const int next = last + 1 >= kColumns ? kColumns
                       : all               ? last + 1
                                           : nextChange(wanted, shown, last + 1);
      int afterPainting = 0;
      int afterErasing = 0;
      if (next < kColumns) {
        afterErasing = columnMoveCost(first + 1, next + 1);
        afterPainting = columnMoveCost(last + 2, next + 1);
        int through = 0;  // or the gap written through, in the pen
        for (int c = last + 1; c < next && through <= kGapBytes; ++c) {
          through += wanted[c].attribute == pen ? glyphs[wanted[c].code].length : kGapBytes + 1;
        }
        if (through <= kGapBytes) afterPainting = std::min(afterPainting, through);
      } else if (eraseToEnd_ && end == kColumns && 3 < best) {
        way = Way::eraseLine;  // blank to the row's end: the row is done
        best = 3;
      }
      if (eraseCharacters_ && way != Way::eraseLine &&
          countedCost(count) + afterErasing < best + afterPainting) {
        way = Way::erase;
      }
    }
    if (way == Way::paint) {
      for (; i <= last; ++i) put(glyph);
      continue;
    }
    at -= before * length;  // one glyph and a count for them all, or none
    if (way == Way::repeat) {
      put(glyph);
      putCounted(at, count - 1, 'b');
      i = last + 1;
      continue;
    }
    if (way == Way::erase) {
      putCounted(at, count, 'X');
      i = last + 1;
    } else {
      std::memcpy(at, "\x1b[K", 3);
      at += 3;
      i = kColumns;
    }
    // The cursor stays where the erase began: the run ends.
    at_ = at;
    graphicsOn_ = graphics;
    cursorColumn_ = first + 1;
    return i;
  }
  if (gapStart >= 0) {
    at = gapAt;
    graphics = gapGraphics;
    i = gapStart;
  }
  at_ = at;
  graphicsOn_ = graphics;
  cursorColumn_ = i + 1;
  return i;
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
