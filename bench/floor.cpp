#include "bench/floor.h"

#include <algorithm>
#include <set>

#include "console/cp437.h"
#include "terminal/seven_bit.h"

namespace bench {

namespace {

using console::Cell;
using console::TextScreen;
constexpr int kRows = TextScreen::rows;
constexpr int kColumns = TextScreen::columns;
constexpr std::size_t kWrapper = 16;  // CSI ? 2026 h ... CSI ? 2026 l

int digits(int value) { return value >= 10 ? 2 : 1; }

int withCount(int count) { return count == 1 ? 3 : 3 + digits(count); }

// From a column (0: unknown) to another within a row.
int alongRow(int from, int to) {
  if (from == to) return 0;
  if (to == 1) return 1;
  int best = 3 + digits(to);  // CHA
  if (from == 0) return best;
  int count = from < to ? to - from : from - to;
  best = std::min(best, withCount(count));      // CUF or CUB
  if (from > to) best = std::min(best, count);  // backspaces
  return best;
}

int moveCost(int fromRow, int fromColumn, int toRow, int toColumn) {
  if (fromRow == toRow && fromColumn == toColumn) return 0;
  int best = 3 + (toRow == 1 && toColumn == 1 ? 0 : digits(toRow)) +
             (toColumn == 1 ? 0 : 1 + digits(toColumn));  // CUP
  if (fromRow == toRow) best = std::min(best, alongRow(fromColumn, toColumn));
  if (fromRow != 0 && toRow == fromRow + 1 && fromRow < TextScreen::windowBottom) {
    best = std::min(best, 1 + alongRow(fromColumn, toColumn));  // LF
  }
  if (fromColumn != 0 && fromRow != toRow) {
    best = std::min(best, 3 + digits(toRow) + alongRow(fromColumn, toColumn));  // VPA
  }
  return best;
}

int sgrCost(int from, std::uint8_t to) {
  const bool blink = (to & 0x80) != 0;
  int reset = 3 + 2 + 1 + 2 + 1 + (blink ? 2 : 0);  // CSI 0 ; fg ; bg [; 5] m
  if (from < 0) return reset;
  if (from == to) return 0;
  int parts = 0;
  int length = 0;
  if ((from & 0x0F) != (to & 0x0F)) parts++, length += 2;
  if ((from & 0x70) != (to & 0x70)) parts++, length += 2;
  if (((from ^ to) & 0x80) != 0) parts++, length += blink ? 1 : 2;
  return std::min(reset, 3 + length + parts - 1);
}

struct Painter {
  const FloorTerminal& terminal;
  const Cell* wanted;
  std::size_t bytes = 0;
  int pen;
  int row;
  int column;
  int rowsTouched = 0;

  std::size_t switchBytes(bool toGraphics) const {
    return toGraphics ? terminal.alternate.enter.size() : terminal.alternate.leave.size();
  }
  int glyphBytes(const Cell& cell) const {
    return terminal.sevenBit ? 1 : static_cast<int>(console::cp437Utf8(cell.code).size());
  }
  bool graphic(const Cell& cell) const {
    return terminal.sevenBit && terminal.alternate.has(tty::sevenBitGlyph(cell.code).graphic);
  }

  // Paints every cell that `differs` picks, row by row.
  template <typename Differs>
  void paint(Differs differs) {
    bool graphics = false;
    for (int r = 1; r <= kRows; ++r) {
      bool touched = false;
      for (int c = 1; c <= kColumns; ++c) {
        const Cell& cell = wanted[(r - 1) * kColumns + (c - 1)];
        if (!differs(r, c)) continue;
        touched = true;
        // The character set the cell needs is switched to after the move, or (writing the
        // unchanged cells between again, in the pen's colours) wherever the gap needs it.
        const bool wantGraphics = graphic(cell);
        std::size_t reach = static_cast<std::size_t>(moveCost(row, column, r, c)) +
                            (wantGraphics != graphics ? switchBytes(wantGraphics) : 0);
        if (row == r && column != 0 && column < c) {
          std::size_t through = 0;
          bool state = graphics;
          bool inPen = true;
          for (int g = column; g < c && inPen; ++g) {
            const Cell& gap = wanted[(r - 1) * kColumns + (g - 1)];
            inPen = gap.attribute == pen;
            if (graphic(gap) != state) {
              state = !state;
              through += switchBytes(state);
            }
            through += static_cast<std::size_t>(glyphBytes(gap));
          }
          if (state != wantGraphics) through += switchBytes(wantGraphics);
          if (inPen) reach = std::min(reach, through);
        }
        bytes += reach;
        graphics = wantGraphics;
        bytes += static_cast<std::size_t>(sgrCost(pen, cell.attribute));
        pen = cell.attribute;
        bytes += static_cast<std::size_t>(glyphBytes(cell));
        row = r;
        column = c == kColumns ? 0 : c + 1;
      }
      rowsTouched += touched ? 1 : 0;
    }
    if (graphics) bytes += terminal.alternate.leave.size();
  }
};

const Cell& at(const std::array<Cell, kRows * kColumns>& cells, int row, int column) {
  return cells[static_cast<std::size_t>((row - 1) * kColumns + (column - 1))];
}

}  // namespace

std::size_t floorBytes(ShownState& shown, const RecordedFrame& frame,
                       const FloorTerminal& terminal) {
  const TextScreen& screen = frame.screen;
  const Cell* wanted = &screen.cell(1, 1);
  auto want = [&](int row, int column) -> const Cell& {
    return wanted[(row - 1) * kColumns + (column - 1)];
  };
  struct Way {
    std::size_t bytes;
    Painter painter;
    bool wholeScreen;  // an erase or a scroll: more than one row changes
  };
  std::vector<Way> ways;

  if (shown.known) {
    Painter painter{terminal, wanted, 0, shown.pen, shown.row, shown.column};
    painter.paint([&](int r, int c) { return want(r, c) != at(shown.cells, r, c); });
    ways.push_back({painter.bytes, painter, false});
  }
  // An erase in each background colour a blank of the grid has; without bce, the erase
  // leaves the terminal's own colours and every cell is painted (only worth it when the
  // terminal's content is unknown).
  std::set<std::uint8_t> backgrounds;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      if (want(r, c).code == ' ') backgrounds.insert(want(r, c).attribute);
    }
  }
  if (!terminal.backColourErase) {
    if (!shown.known) {
      Painter painter{terminal, wanted, 3 + 4, -1, 1, 1};  // CSI H, CSI 2 J
      painter.paint([](int, int) { return true; });
      ways.push_back({painter.bytes, painter, true});
    }
  } else {
    for (std::uint8_t background : backgrounds) {
      std::size_t erase =
          static_cast<std::size_t>(sgrCost(shown.known ? shown.pen : -1, background) +
                                   moveCost(shown.row, shown.column, 1, 1) + 3);
      Painter painter{terminal, wanted, erase, background, 1, 1};
      const Cell blank{' ', background};
      painter.paint([&](int r, int c) { return want(r, c) != blank; });
      ways.push_back({painter.bytes, painter, true});
    }
  }
  int scrolls = frame.events.scrolls;
  if (shown.known && !frame.events.cleared && scrolls > 0 && scrolls < TextScreen::windowBottom) {
    // The window moved up; rows brought in are blank in the pen's colours with bce, and in
    // the terminal's own without (so then they are painted whatever they hold).
    std::uint8_t fill = want(TextScreen::windowBottom, kColumns).attribute;
    auto after = [&](int r, int c, bool& unknown) {
      unknown = false;
      if (r > TextScreen::windowBottom) return at(shown.cells, r, c);
      if (r + scrolls <= TextScreen::windowBottom) return at(shown.cells, r + scrolls, c);
      unknown = !terminal.backColourErase;
      return Cell{' ', fill};
    };
    std::size_t scroll = static_cast<std::size_t>(
        moveCost(shown.row, shown.column, TextScreen::windowBottom, 1) + scrolls +
        (terminal.backColourErase ? sgrCost(shown.pen, fill) : 0));
    Painter painter{terminal,
                    wanted,
                    scroll,
                    terminal.backColourErase ? fill : shown.pen,
                    TextScreen::windowBottom,
                    1};
    painter.paint([&](int r, int c) {
      bool unknown = false;
      Cell before = after(r, c, unknown);
      return unknown || want(r, c) != before;
    });
    ways.push_back({painter.bytes, painter, true});
  }

  std::size_t best = SIZE_MAX;
  const Way* chosen = nullptr;
  for (const Way& way : ways) {
    const bool wrapped = way.wholeScreen || way.painter.rowsTouched > 1;
    std::size_t bytes = way.bytes + (wrapped ? kWrapper : 0);
    if (screen.cursorShown()) {
      bytes += static_cast<std::size_t>(
          moveCost(way.painter.row, way.painter.column, screen.cursorRow(), screen.cursorColumn()));
    }
    if (screen.cursorShown() != shown.cursorShown) bytes += 6;  // CSI ? 25 h or l
    if (bytes < best) {
      best = bytes;
      chosen = &way;
    }
  }
  shown.known = true;
  std::copy(wanted, wanted + kRows * kColumns, shown.cells.begin());
  shown.pen = chosen->painter.pen;
  shown.row = screen.cursorShown() ? screen.cursorRow() : chosen->painter.row;
  shown.column = screen.cursorShown() ? screen.cursorColumn() : chosen->painter.column;
  shown.cursorShown = screen.cursorShown();
  // A frame with nothing to change costs nothing.
  return ways.empty() ? 0 : best;
}

}  // namespace bench
