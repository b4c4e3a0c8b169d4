#include "terminal/frame.h"

#include <algorithm>

#include "console/cp437.h"

namespace tty {

using console::cp437Utf8;

namespace {

static_assert(sizeof(Cell) == 2, "rows are compared as plain bytes");

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
// The text window is the scroll region for the whole run, so a scroll is line feeds alone.
constexpr std::string_view kClearAll = "\x1b[0m\x1b[1;24r\x1b[H\x1b[2J";
constexpr std::string_view kClearPlain = "\x1b[0m\x1b[H\x1b[2J";
// Unchanged cells cheaper to write again than to move the cursor past.
constexpr int kGapBytes = 6;
constexpr std::string_view kNotice = "Please make the window at least 80 columns by 25 rows.";

// The most one cell can cost: a cursor move, a full SGR, a glyph (written 4 bytes wide).
constexpr std::size_t kCellMost = sizeof "\x1b[25;80H" + sizeof "\x1b[0;1;5;97;47m" + 4;
// Everything else in a frame is a few short fixed sequences and the notice.
constexpr std::size_t kFrameMost =
    TextScreen::rows * TextScreen::columns * kCellMost + TextScreen::rows + 512;

// PC colour numbers 0-7 to ANSI colour numbers.
constexpr char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

// The UTF-8 glyphs of the 256 codes, each padded to 4 bytes so a cell is one fixed copy.
struct GlyphTable {
  struct Glyph {
    char bytes[4];
    std::uint8_t length;
  };
  std::array<Glyph, 256> glyphs{};
  GlyphTable() {
    for (int code = 0; code < 256; ++code) {
      std::string_view utf8 = cp437Utf8(static_cast<std::uint8_t>(code));
      std::copy(utf8.begin(), utf8.end(), glyphs[code].bytes);
      glyphs[code].length = static_cast<std::uint8_t>(utf8.size());
    }
  }
};

const GlyphTable& glyphTable() {
  static const GlyphTable table;
  return table;
}

}  // namespace

FrameComposer::FrameComposer(int colours)
    : bytes_(std::make_unique_for_overwrite<char[]>(kFrameMost)),
      at_(bytes_.get()),
      brightByBold_(colours < 16) {}

void FrameComposer::reset(TerminalSize size, bool cursorHidden) {
  size_ = size;
  repaint_ = true;
  noticeShown_ = false;
  pen_ = -1;
  forgetCursor();
  cursor_ = cursorHidden ? Visibility::hidden : Visibility::unknown;
}

void FrameComposer::repaint(TerminalSize size) {
  Visibility cursor = cursor_;
  reset(size, false);
  cursor_ = cursor;
}

void FrameComposer::compose(const TextScreen& screen, const ScreenEvents& events,
                            std::string& out) {
  at_ = bytes_.get();
  put(kSyncBegin);
  if (!fits()) {
    showNotice();
  } else {
    if (repaint_) {
      clearTerminal();
    } else {
      if (events.cleared) eraseGrid(events.clearAttribute);
      if (events.scrolls > 0) scrollWindow(events.scrolls, screen);
    }
    paintChanges(screen);
    placeCursor(screen);
  }
  if (events.bells > 0) put('\a');
  if (at_ == bytes_.get() + kSyncBegin.size()) return;  // nothing changed: send nothing
  put(kSyncEnd);
  out.append(bytes_.get(), static_cast<std::size_t>(at_ - bytes_.get()));
}

// The whole terminal blank in its own colours, so a larger window shows the rest empty.
void FrameComposer::clearTerminal() {
  put(kClearAll);
  pen_ = -1;
  cursorRow_ = cursorColumn_ = 1;
  stale_.fill(true);
  repaint_ = false;
}

void FrameComposer::eraseGrid(std::uint8_t attribute) {
  // On a wider terminal an erase would colour beyond the grid; the cell diff does it there.
  if (size_.columns != kColumns) return;
  usePen(attribute);
  moveTo(kRows, kColumns);
  put("\x1b[1J");  // start of screen to the cursor: exactly the grid's rows
  shown_.fill(Cell{' ', attribute});
}

void FrameComposer::scrollWindow(int count, const TextScreen& screen) {
  constexpr int window = TextScreen::windowBottom;
  if (count >= window) return;  // nothing survives: the diff repaints the window
  // Rows brought in take the pen's background. The grid filled them in the attribute of
  // that time, which the last cell of the bottom row most likely still has.
  std::uint8_t fill = screen.cell(window, kColumns).attribute;
  bool exactWidth = size_.columns == kColumns;
  if (exactWidth) {
    usePen(fill);
  } else {
    put("\x1b[0m");  // keep the area right of the grid in the terminal's own colours
    pen_ = -1;
  }
  moveTo(window, 1);
  std::memset(at_, '\n', static_cast<std::size_t>(count));
  at_ += count;

  std::copy(shownRow(1 + count), shownRow(window + 1), shownRow(1));
  for (int row = window - count + 1; row <= window; ++row) {
    if (exactWidth) {
      std::fill(shownRow(row), shownRow(row + 1), Cell{' ', fill});
    } else {
      stale_[row] = true;
    }
  }
}

void FrameComposer::paintChanges(const TextScreen& screen) {
  for (int row = 1; row <= kRows; ++row) {
    const Cell* wanted = &screen.cell(row, 1);
    if (!stale_[row] && std::memcmp(wanted, shownRow(row), sizeof(Cell) * kColumns) == 0) continue;
    paintRow(row, wanted);
    stale_[row] = false;
  }
}

void FrameComposer::paintRow(int row, const Cell* wanted) {
  Cell* shown = shownRow(row);
  const bool all = stale_[row];
  int column = 0;
  while (column < kColumns) {
    if (!all && wanted[column] == shown[column]) {
      ++column;
      continue;
    }
    moveTo(row, column + 1);
    usePen(wanted[column].attribute);
    column = paintRun(wanted, shown, column, all);
    cursorColumn_ = column + 1;
  }
  // Autowrap is off: after the last column the cursor stays put (or, on a wider terminal,
  // moves on); either way its column is not where the next cell goes, but its row is.
  if (cursorColumn_ > kColumns) cursorColumn_ = 0;
}

// Writes the cells from `column` on that need writing in the pen's colours, and short
// unchanged gaps between them; returns the column after the last one written. The output
// position is kept in a local: every byte stored through a member could alias the rest.
int FrameComposer::paintRun(const Cell* wanted, Cell* shown, int column, bool all) {
  const auto& glyphs = glyphTable().glyphs;
  const std::uint8_t pen = wanted[column].attribute;
  char* at = at_;
  while (column < kColumns && wanted[column].attribute == pen) {
    int cells = 1;
    if (!all && wanted[column] == shown[column]) {
      cells = gapWorthWriting(wanted, shown, column);
      if (cells == 0) break;
    }
    for (int end = column + cells; column < end; ++column) {
      const GlyphTable::Glyph& glyph = glyphs[wanted[column].code];
      std::memcpy(at, glyph.bytes, sizeof glyph.bytes);
      at += glyph.length;
      shown[column] = wanted[column];
    }
  }
  at_ = at;
  return column;
}

// The unchanged cells from `column` on, in its colours, up to the next changed cell, when
// their glyphs cost fewer bytes than a cursor move past them; else 0.
int FrameComposer::gapWorthWriting(const Cell* wanted, const Cell* shown, int column) const {
  const auto& glyphs = glyphTable().glyphs;
  const std::uint8_t pen = wanted[column].attribute;
  int bytes = 0;
  for (int end = column; end < kColumns; ++end) {
    if (wanted[end] != shown[end]) return end - column;
    if (wanted[end].attribute != pen) return 0;
    bytes += glyphs[wanted[end].code].length;
    if (bytes > kGapBytes) return 0;
  }
  return 0;  // nothing changes further on: the row is done
}

void FrameComposer::placeCursor(const TextScreen& screen) {
  if (screen.cursorShown()) {
    moveTo(screen.cursorRow(), screen.cursorColumn());
    if (cursor_ != Visibility::shown) put("\x1b[?25h");
    cursor_ = Visibility::shown;
  } else {
    if (cursor_ != Visibility::hidden) put("\x1b[?25l");
    cursor_ = Visibility::hidden;
  }
}

void FrameComposer::showNotice() {
  // Until the window fits, keys still work but nothing of the grid is shown.
  repaint_ = true;
  if (noticeShown_) return;
  noticeShown_ = true;
  put(kClearPlain);
  pen_ = -1;
  put(kNotice.substr(0, static_cast<std::size_t>(std::max(size_.columns, 1))));
  forgetCursor();
  if (cursor_ != Visibility::hidden) put("\x1b[?25l");
  cursor_ = Visibility::hidden;
}

void FrameComposer::moveTo(int row, int column) {
  if (row == cursorRow_ && column == cursorColumn_) return;
  if (column == 1 && cursorRow_ != 0 &&
      (row == cursorRow_ || (row == cursorRow_ + 1 && cursorRow_ < TextScreen::windowBottom))) {
    // CR, and LF to the next row; never LF from the window's bottom row, which scrolls.
    put(row == cursorRow_ ? "\r" : "\r\n");
  } else if (row == cursorRow_ && cursorColumn_ != 0 && column > cursorColumn_) {
    put("\x1b[");
    putNumber(column - cursorColumn_);
    put('C');
  } else {
    put("\x1b[");
    putNumber(row);
    put(';');
    putNumber(column);
    put('H');
  }
  cursorRow_ = row;
  cursorColumn_ = column;
}

// One SGR that sets everything (reset first), so no earlier state can leak into a cell.
void FrameComposer::usePen(std::uint8_t attribute) {
  if (pen_ == attribute) return;
  bool bright = (attribute & 0x08) != 0;
  put("\x1b[0;");
  if (bright && brightByBold_) put("1;");
  if ((attribute & 0x80) != 0) put("5;");
  put(bright && !brightByBold_ ? '9' : '3');
  put(kAnsiColour[attribute & 0x07]);
  put(";4");
  put(kAnsiColour[(attribute >> 4) & 0x07]);
  put('m');
  pen_ = attribute;
}

// Rows and columns only: one or two digits.
void FrameComposer::putNumber(int value) {
  if (value >= 10) put(static_cast<char>('0' + value / 10 % 10));
  put(static_cast<char>('0' + value % 10));
}

}  // namespace tty
