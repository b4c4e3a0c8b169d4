#include "bench/floor.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <set>
#include <vector>

#include "console/cp437.h"
#include "terminal/seven_bit.h"

namespace bench {

namespace {

using console::Cell;
using console::TextScreen;
constexpr int kRows = TextScreen::rows;
constexpr int kColumns = TextScreen::columns;
constexpr int kBottom = TextScreen::windowBottom;
constexpr std::string_view kBegin = "\x1b[?2026h";  // synchronized output
constexpr std::string_view kEnd = "\x1b[?2026l";

// Every cost below is counted by the same function that writes its bytes (when `out` is
// given), so the search and the replay cannot disagree.

int digits(int value) { return value >= 100 ? 3 : value >= 10 ? 2 : 1; }

// CSI, a count left out when it is 1, and the final byte.
int counted(int count, char final, std::string* out) {
  if (out != nullptr) {
    *out += "\x1b[";
    if (count != 1) *out += std::to_string(count);
    *out += final;
  }
  return count == 1 ? 3 : 3 + digits(count);
}

// From a column (0: unknown) to another within a row.
int alongRow(int from, int to, std::string* out = nullptr) {
  if (from == to) return 0;
  if (to == 1) {
    if (out != nullptr) *out += '\r';
    return 1;
  }
  enum { cha, forward, back, backspaces } way = cha;
  int best = 3 + digits(to);
  int count = from < to ? to - from : from - to;
  if (from != 0) {
    if (counted(count, 'C', nullptr) < best) {
      best = counted(count, 'C', nullptr);
      way = from < to ? forward : back;
    }
    if (from > to && count < best) {
      best = count;
      way = backspaces;
    }
  }
  if (out != nullptr) {
    switch (way) {
      case cha:
        *out += "\x1b[" + std::to_string(to) + "G";
        break;
      case forward:
        counted(count, 'C', out);
        break;
      case back:
        counted(count, 'D', out);
        break;
      case backspaces:
        out->append(static_cast<std::size_t>(count), '\b');
        break;
    }
  }
  return best;
}

// From a place (row or column 0: unknown) to another.
int moveTo(int fromRow, int fromColumn, int toRow, int toColumn, std::string* out = nullptr) {
  if (fromRow == toRow && fromColumn == toColumn) return 0;
  enum { cup, inRow, lineFeed, vpa } way = cup;
  int best = 3 + (toRow == 1 && toColumn == 1 ? 0 : digits(toRow)) +
             (toColumn == 1 ? 0 : 1 + digits(toColumn));
  if (fromRow == toRow && alongRow(fromColumn, toColumn) < best) {
    best = alongRow(fromColumn, toColumn);
    way = inRow;
  }
  if (fromRow != 0 && toRow == fromRow + 1 && fromRow < kBottom &&
      1 + alongRow(fromColumn, toColumn) < best) {
    best = 1 + alongRow(fromColumn, toColumn);
    way = lineFeed;
  }
  if (fromColumn != 0 && fromRow != toRow &&
      3 + digits(toRow) + alongRow(fromColumn, toColumn) < best) {
    best = 3 + digits(toRow) + alongRow(fromColumn, toColumn);
    way = vpa;
  }
  if (out != nullptr) {
    switch (way) {
      case cup:
        *out += "\x1b[";
        if (toRow != 1 || toColumn != 1) *out += std::to_string(toRow);
        if (toColumn != 1) *out += ";" + std::to_string(toColumn);
        *out += 'H';
        break;
      case inRow:
        alongRow(fromColumn, toColumn, out);
        break;
      case lineFeed:
        *out += '\n';
        alongRow(fromColumn, toColumn, out);
        break;
      case vpa:
        *out += "\x1b[" + std::to_string(toRow) + "d";
        alongRow(fromColumn, toColumn, out);
        break;
    }
  }
  return best;
}

int ansi(int pcColour) {
  constexpr int table[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return table[pcColour & 7];
}

// The colours of `to` (an attribute), from `from` (-1: unknown): the shortest SGR, from a
// reset ("CSI ; fg ; bg m") or changing only what differs. Bright foregrounds are 90-97.
int penTo(int from, int to, std::string* out = nullptr) {
  if (from == to) return 0;
  const bool blink = (to & 0x80) != 0;
  const std::string foreground = std::to_string(((to & 0x08) != 0 ? 90 : 30) + ansi(to));
  const std::string background = std::to_string(40 + ansi(to >> 4));
  const int reset = 3 + 2 + 1 + 2 + 1 + (blink ? 2 : 0);
  std::vector<std::string> parts;
  if (from >= 0) {
    if ((from & 0x0F) != (to & 0x0F)) parts.push_back(foreground);
    if ((from & 0x70) != (to & 0x70)) parts.push_back(background);
    if (((from ^ to) & 0x80) != 0) parts.push_back(blink ? "5" : "25");
  }
  int change = 2;
  for (const std::string& part : parts) change += static_cast<int>(part.size()) + 1;
  const bool changeOnly = from >= 0 && change <= reset;
  if (out != nullptr) {
    *out += "\x1b[";
    if (changeOnly) {
      for (std::size_t i = 0; i < parts.size(); ++i) *out += (i == 0 ? "" : ";") + parts[i];
    } else {
      *out += ";" + foreground + ";" + background + (blink ? ";5" : "");
    }
    *out += 'm';
  }
  return changeOnly ? change : reset;
}

// How each code page 437 glyph is sent, and in which character set.
enum class Set : std::uint8_t { either, ascii, graphics };
struct Glyph {
  std::string bytes;
  Set set = Set::either;
};

struct Repertoire {
  std::array<Glyph, 256> glyphs;
  std::string enter;  // the line-drawing set
  std::string leave;

  explicit Repertoire(const FloorTerminal& terminal) {
    if (terminal.sevenBit) {
      enter = terminal.alternate.enter;
      leave = terminal.alternate.leave;
    }
    // What the terminal shows in the line-drawing set for its own acsc bytes is not the
    // byte itself; DEC's set changes 0x5f to 0x7e too. Everything else prints unchanged.
    std::array<bool, 128> changed{};
    for (int c = 0x5f; c < 0x7f; ++c) changed[c] = true;
    for (char shown : terminal.alternate.glyphs) {
      if (shown > 0) changed[static_cast<unsigned char>(shown)] = true;
    }
    for (int code = 0; code < 256; ++code) {
      Glyph& glyph = glyphs[code];
      const auto cp437 = static_cast<std::uint8_t>(code);
      if (!terminal.sevenBit) {
        glyph.bytes = console::cp437Utf8(cp437);
        continue;
      }
      tty::SevenBitGlyph seven = tty::sevenBitGlyph(cp437);
      if (terminal.alternate.has(seven.graphic)) {
        glyph.bytes = std::string(1, terminal.alternate.glyphs[static_cast<unsigned char>(
                                         seven.graphic)]);
        glyph.set = Set::graphics;
      } else {
        glyph.bytes = std::string(1, seven.ascii);
        glyph.set = changed[static_cast<unsigned char>(seven.ascii)] ? Set::ascii : Set::either;
      }
    }
  }
};

// One way to start the frame: what is sent first, and what the terminal shows after it.
struct Start {
  std::string bytes;
  std::array<Cell, kRows * kColumns> cells{};  // what the terminal shows after `bytes`
  std::array<bool, kRows * kColumns> unknown{};
  int pen = -1;
  int row = 0;
  int column = 0;
  bool wholeScreen = false;  // an erase or a scroll: more than one row changes
};

// The search over one start: each row with a cell to change is a stage; within it, the
// state is the cursor's column (every needed cell left of it done), the pen, the
// character set, and which blank the rest of the row was erased to (none, or one of the
// row's blanks). A row's end state is its cursor column (0: unknown, after column 80).
class Search {
 public:
  Search(const Repertoire& repertoire, const FloorTerminal& terminal, const Start& start,
         const TextScreen& screen)
      : repertoire_(repertoire), terminal_(terminal), start_(start), screen_(screen) {
    wanted_ = &screen.cell(1, 1);
    std::set<int> pens = {start.pen};
    for (int r = 1; r <= kRows; ++r) {
      bool any = false;
      for (int c = 1; c <= kColumns; ++c) {
        if (start.unknown[at(r, c)] || start.cells[at(r, c)] != want(r, c)) any = true;
      }
      if (!any) continue;
      Stage stage;
      stage.row = r;
      stage.erasures.push_back(-1);
      if (terminal.backColourErase && terminal.eraseLine) {
        std::set<int> blanks;
        for (int c = 1; c <= kColumns; ++c) {
          if (want(r, c).code == ' ') blanks.insert(want(r, c).attribute);
        }
        stage.erasures.insert(stage.erasures.end(), blanks.begin(), blanks.end());
      }
      for (int c = 1; c <= kColumns; ++c) pens.insert(want(r, c).attribute);
      stages_.push_back(stage);
    }
    pens_.assign(pens.begin(), pens.end());
    for (std::size_t i = 0; i < pens_.size(); ++i) penIndex_[pens_[i] + 1] = static_cast<int>(i);
    std::size_t base = 0;
    for (Stage& stage : stages_) {
      stage.base = base;
      stage.doneBase = base + stage.erasures.size() * 81 * pens_.size() * 2;
      base = stage.doneBase + 81 * pens_.size() * 2;
      prepare(stage);
    }
    nodes_.resize(base + 1);  // the last is the start
    run();
  }

  // The cost of painting, leaving the line-drawing set and placing the cursor.
  int cost() const { return finalCost_; }

  // The bytes of the cheapest way, after the start's own; the end state goes to `pen`,
  // `row` and `column`.
  std::string bytes(int* pen, int* row, int* column) const {
    std::vector<std::size_t> path;
    for (std::size_t n = finalNode_; n != startNode(); n = nodes_[n].from) path.push_back(n);
    path.push_back(startNode());
    std::reverse(path.begin(), path.end());
    std::string out;
    for (std::size_t i = 1; i < path.size(); ++i) emit(path[i - 1], path[i], &out);
    State end = decode(finalNode_);
    if (end.graphics) out += repertoire_.leave;
    if (screen_.cursorShown()) {
      moveTo(end.row, end.column, screen_.cursorRow(), screen_.cursorColumn(), &out);
      end.row = screen_.cursorRow();
      end.column = screen_.cursorColumn();
    }
    *pen = end.pen;
    *row = end.row;
    *column = end.column;
    return out;
  }

  std::size_t rowsChanged() const { return stages_.size(); }

 private:
  static constexpr int kInfinite = INT_MAX / 4;
  enum class Step : std::uint8_t { none, enter, skip, rowDone, write, repeat, eraseLine, eraseRun };
  struct Node {
    int cost = kInfinite;
    std::size_t from = 0;
    Step step = Step::none;
  };
  struct Stage {
    int row = 0;
    std::vector<int> erasures;  // -1: not erased; else the blank's attribute
    std::size_t base = 0;
    std::size_t doneBase = 0;
    // By erasure and column: the cell still differs; the next column from here on that
    // does (0: none).
    std::vector<std::array<bool, kColumns + 2>> needs;
    std::vector<std::array<int, kColumns + 2>> next;
    std::array<int, kColumns + 2> runEnd{};    // last column of the run of equal cells
    std::array<int, kColumns + 2> blankEnd{};  // the same, for a blank
  };
  // A node's place: for a row's end, `column` is the cursor's and `done` is set.
  struct State {
    std::size_t stage = 0;
    bool start = false;
    bool done = false;
    std::size_t erasure = 0;
    int row = 0;
    int column = 0;
    int pen = -1;
    bool graphics = false;
  };

  static std::size_t at(int row, int column) {
    return static_cast<std::size_t>((row - 1) * kColumns + (column - 1));
  }
  const Cell& want(int row, int column) const { return wanted_[at(row, column)]; }
  std::size_t startNode() const { return nodes_.size() - 1; }
  int pen(int attribute) const { return penIndex_[attribute + 1]; }

  std::size_t node(const Stage& stage, std::size_t erasure, int column, int penAt,
                   bool graphics) const {
    return stage.base +
           ((erasure * 81 + static_cast<std::size_t>(column)) * pens_.size() +
            static_cast<std::size_t>(penAt)) * 2 +
           (graphics ? 1 : 0);
  }
  std::size_t doneNode(const Stage& stage, int column, int penAt, bool graphics) const {
    return stage.doneBase +
           (static_cast<std::size_t>(column) * pens_.size() + static_cast<std::size_t>(penAt)) *
               2 +
           (graphics ? 1 : 0);
  }

  State decode(std::size_t n) const {
    State state;
    if (n == startNode()) {
      state.start = true;
      state.done = true;
      state.row = start_.row;
      state.column = start_.column;
      state.pen = start_.pen;
      return state;
    }
    std::size_t s = 0;
    while (s + 1 < stages_.size() && stages_[s + 1].base <= n) ++s;
    const Stage& stage = stages_[s];
    state.stage = s;
    state.row = stage.row;
    std::size_t rest = n - (n >= stage.doneBase ? stage.doneBase : stage.base);
    state.graphics = rest % 2 == 1;
    rest /= 2;
    state.pen = pens_[rest % pens_.size()];
    rest /= pens_.size();
    state.column = static_cast<int>(rest % 81);
    state.erasure = rest / 81;
    state.done = n >= stage.doneBase;
    return state;
  }

  void prepare(Stage& stage) {
    const int r = stage.row;
    for (int erased : stage.erasures) {
      std::array<bool, kColumns + 2> needs{};
      std::array<int, kColumns + 2> next{};
      for (int c = 1; c <= kColumns; ++c) {
        if (erased < 0) {
          needs[c] = start_.unknown[at(r, c)] || start_.cells[at(r, c)] != want(r, c);
        } else {
          needs[c] = want(r, c) != Cell{' ', static_cast<std::uint8_t>(erased)};
        }
      }
      for (int c = kColumns; c >= 1; --c) next[c] = needs[c] ? c : next[c + 1];
      stage.needs.push_back(needs);
      stage.next.push_back(next);
    }
    for (int c = kColumns; c >= 1; --c) {
      stage.runEnd[c] = c < kColumns && want(r, c + 1) == want(r, c) ? stage.runEnd[c + 1] : c;
      stage.blankEnd[c] = want(r, c).code == ' ' ? stage.runEnd[c] : 0;
    }
  }

  void relax(std::size_t to, int cost, std::size_t from, Step step) {
    if (cost < nodes_[to].cost) nodes_[to] = {cost, from, step};
  }

  void run() {
    nodes_[startNode()].cost = 0;
    for (std::size_t s = 0; s < stages_.size(); ++s) {
      const Stage& stage = stages_[s];
      const int first = stage.next[0][1];
      // Into the row: at its first cell to change, at column 1, or straight below.
      auto enter = [&](std::size_t from, int row, int column, int penAt, bool graphics) {
        int cost = nodes_[from].cost;
        if (cost >= kInfinite) return;
        for (int n : {first, 1, column}) {
          if (n < 1 || n > first) continue;
          relax(node(stage, 0, n, penAt, graphics), cost + moveTo(row, column, stage.row, n), from,
                Step::enter);
        }
      };
      if (s == 0) {
        enter(startNode(), start_.row, start_.column, pen(start_.pen), false);
      } else {
        const Stage& before = stages_[s - 1];
        for (int k = 0; k <= kColumns; ++k) {
          for (std::size_t p = 0; p < pens_.size(); ++p) {
            for (bool g : {false, true}) {
              enter(doneNode(before, k, static_cast<int>(p), g), before.row, k, static_cast<int>(p),
                    g);
            }
          }
        }
      }
      for (int n = 1; n <= kColumns; ++n) {
        for (std::size_t e = 0; e < stage.erasures.size(); ++e) {
          for (std::size_t p = 0; p < pens_.size(); ++p) {
            for (bool g : {false, true}) {
              std::size_t from = node(stage, e, n, static_cast<int>(p), g);
              if (nodes_[from].cost < kInfinite) expand(stage, e, n, static_cast<int>(p), g, from);
            }
          }
        }
      }
    }
    // Out of the line-drawing set, and the cursor to its place.
    finalCost_ = kInfinite;
    auto finish = [&](std::size_t from, int row, int column, bool graphics) {
      int cost = nodes_[from].cost;
      if (cost >= kInfinite) return;
      cost += graphics ? static_cast<int>(repertoire_.leave.size()) : 0;
      if (screen_.cursorShown())
        cost += moveTo(row, column, screen_.cursorRow(), screen_.cursorColumn());
      if (cost < finalCost_) {
        finalCost_ = cost;
        finalNode_ = from;
      }
    };
    if (stages_.empty()) {
      finish(startNode(), start_.row, start_.column, false);
      return;
    }
    const Stage& last = stages_.back();
    for (int k = 0; k <= kColumns; ++k) {
      for (std::size_t p = 0; p < pens_.size(); ++p) {
        for (bool g : {false, true}) finish(doneNode(last, k, static_cast<int>(p), g), last.row, k, g);
      }
    }
  }

  void expand(const Stage& stage, std::size_t e, int n, int penAt, bool graphics,
              std::size_t from) {
    const int r = stage.row;
    const int cost = nodes_[from].cost;
    const int penNow = pens_[static_cast<std::size_t>(penAt)];
    const Cell& cell = want(r, n);
    const auto& needs = stage.needs[e];
    const auto& next = stage.next[e];
    if (!needs[n]) {
      int d = next[n];
      if (d == 0) {
        relax(doneNode(stage, n, penAt, graphics), cost, from, Step::rowDone);
      } else {
        relax(node(stage, e, d, penAt, graphics), cost + moveTo(r, n, r, d), from, Step::skip);
      }
    }
    // The glyph written, in the set it needs, then perhaps repeated.
    const Glyph& glyph = repertoire_.glyphs[cell.code];
    int written = cost + penTo(penNow, cell.attribute) + static_cast<int>(glyph.bytes.size());
    bool set = graphics;
    if (glyph.set == Set::graphics && !graphics) {
      written += static_cast<int>(repertoire_.enter.size());
      set = true;
    } else if (glyph.set == Set::ascii && graphics) {
      written += static_cast<int>(repertoire_.leave.size());
      set = false;
    }
    const int cellPen = pen(cell.attribute);
    auto after = [&](int last) {
      return last == kColumns ? doneNode(stage, 0, cellPen, set)
                              : node(stage, e, last + 1, cellPen, set);
    };
    relax(after(n), written, from, Step::write);
    if (terminal_.repeat && stage.runEnd[n] > n) {
      // To the run's end, or to its last cell that differs.
      int lastNeeded = 0;
      for (int c = n + 1; c <= stage.runEnd[n]; ++c) lastNeeded = needs[c] ? c : lastNeeded;
      for (int last : {stage.runEnd[n], lastNeeded}) {
        if (last <= n) continue;
        relax(after(last), written + counted(last - n, 'b', nullptr), from, Step::repeat);
      }
    }
    if (!terminal_.backColourErase) return;
    // The rest of the row erased to one of its blanks, then painted where it differs.
    if (e == 0) {
      for (std::size_t to = 1; to < stage.erasures.size(); ++to) {
        int blank = stage.erasures[to];
        relax(node(stage, to, n, pen(blank), graphics), cost + penTo(penNow, blank) + 3, from,
              Step::eraseLine);
      }
    }
    // A run of blanks erased, then on to the next cell that differs.
    if (terminal_.eraseCharacters && stage.blankEnd[n] != 0) {
      int count = stage.blankEnd[n] - n + 1;
      int erased = cost + penTo(penNow, cell.attribute) + counted(count, 'X', nullptr);
      int d = stage.blankEnd[n] < kColumns ? next[stage.blankEnd[n] + 1] : 0;
      if (d == 0) {
        relax(doneNode(stage, n, cellPen, graphics), erased, from, Step::eraseRun);
      } else {
        relax(node(stage, e, d, cellPen, graphics), erased + moveTo(r, n, r, d), from,
              Step::eraseRun);
      }
    }
  }

  // The bytes of one step, from node `from` to node `to`.
  void emit(std::size_t from, std::size_t to, std::string* out) const {
    State a = decode(from);
    State b = decode(to);
    // Where a write or an erase starts: the cell under the cursor.
    const Cell& cell = wanted_[a.start || a.done ? 0 : at(a.row, a.column)];
    switch (nodes_[to].step) {
      case Step::enter:
        moveTo(a.row, a.column, b.row, b.column, out);
        break;
      case Step::skip:
        moveTo(a.row, a.column, b.row, b.column, out);
        break;
      case Step::rowDone:
      case Step::none:
        break;
      case Step::write:
      case Step::repeat: {
        const Glyph& glyph = repertoire_.glyphs[cell.code];
        if (glyph.set == Set::graphics && !a.graphics) *out += repertoire_.enter;
        if (glyph.set == Set::ascii && a.graphics) *out += repertoire_.leave;
        penTo(a.pen, cell.attribute, out);
        *out += glyph.bytes;
        if (nodes_[to].step == Step::repeat) {
          int last = b.done ? kColumns : b.column - 1;
          counted(last - a.column, 'b', out);
        }
        break;
      }
      case Step::eraseLine:
        penTo(a.pen, b.pen, out);
        *out += "\x1b[K";
        break;
      case Step::eraseRun: {
        const Stage& stage = stages_[a.stage];
        penTo(a.pen, cell.attribute, out);
        counted(stage.blankEnd[a.column] - a.column + 1, 'X', out);
        if (!b.done) moveTo(a.row, a.column, b.row, b.column, out);
        break;
      }
    }
  }

  const Repertoire& repertoire_;
  const FloorTerminal& terminal_;
  const Start& start_;
  const TextScreen& screen_;
  const Cell* wanted_ = nullptr;
  std::vector<Stage> stages_;
  std::vector<int> pens_;
  std::array<int, 257> penIndex_{};
  std::vector<Node> nodes_;
  int finalCost_ = kInfinite;
  std::size_t finalNode_ = 0;
};

}  // namespace

std::string floorSetUp() { return "\x1b[?7l\x1b[?25l\x1b[1;" + std::to_string(kBottom) + "r"; }

FloorFrame floorFrame(ShownState& shown, const RecordedFrame& frame,
                      const FloorTerminal& terminal) {
  const TextScreen& screen = frame.screen;
  const Cell* wanted = &screen.cell(1, 1);
  const Repertoire repertoire(terminal);
  std::vector<Start> starts;

  if (shown.known) {
    Start start;
    start.cells = shown.cells;
    start.pen = shown.pen;
    start.row = shown.row;
    start.column = shown.column;
    starts.push_back(start);
  }
  // An erase in each background colour a blank of the grid has; without bce, the erase
  // leaves the terminal's own colours and every cell is painted (only worth it when the
  // terminal's content is unknown).
  std::set<std::uint8_t> backgrounds;
  for (int i = 0; i < kRows * kColumns; ++i) {
    if (wanted[i].code == ' ') backgrounds.insert(wanted[i].attribute);
  }
  if (!terminal.backColourErase) {
    if (!shown.known) {
      Start start;
      start.bytes = "\x1b[H\x1b[2J";
      start.unknown.fill(true);
      start.row = 1;
      start.column = 1;
      start.wholeScreen = true;
      starts.push_back(start);
    }
  } else {
    for (std::uint8_t background : backgrounds) {
      Start start;
      penTo(shown.known ? shown.pen : -1, background, &start.bytes);
      moveTo(shown.row, shown.column, 1, 1, &start.bytes);
      start.bytes += "\x1b[J";
      start.cells.fill(Cell{' ', background});
      start.pen = background;
      start.row = 1;
      start.column = 1;
      start.wholeScreen = true;
      starts.push_back(start);
    }
  }
  int scrolls = frame.events.scrolls;
  if (shown.known && !frame.events.cleared && scrolls > 0 && scrolls < kBottom) {
    // The window moved up; rows brought in are blank in the pen's colours with bce, and in
    // the terminal's own without (so then they are painted whatever they hold).
    Start start;
    const std::uint8_t fill = screen.cell(kBottom, kColumns).attribute;
    moveTo(shown.row, shown.column, kBottom, 1, &start.bytes);
    start.pen = shown.pen;
    if (terminal.backColourErase) {
      penTo(shown.pen, fill, &start.bytes);
      start.pen = fill;
    }
    start.bytes.append(static_cast<std::size_t>(scrolls), '\n');
    start.cells = shown.cells;
    for (int r = 1; r <= kBottom; ++r) {
      for (int c = 1; c <= kColumns; ++c) {
        const std::size_t i = static_cast<std::size_t>((r - 1) * kColumns + (c - 1));
        if (r + scrolls <= kBottom) {
          start.cells[i] = shown.cells[i + static_cast<std::size_t>(scrolls * kColumns)];
        } else {
          start.cells[i] = Cell{' ', fill};
          start.unknown[i] = !terminal.backColourErase;
        }
      }
    }
    start.row = kBottom;
    start.column = 1;
    start.wholeScreen = true;
    starts.push_back(start);
  }

  std::size_t best = SIZE_MAX;
  std::size_t chosen = 0;
  std::vector<std::unique_ptr<Search>> searches;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    searches.push_back(std::make_unique<Search>(repertoire, terminal, starts[i], screen));
    const Search& search = *searches.back();
    const bool wrapped = starts[i].wholeScreen || search.rowsChanged() > 1;
    std::size_t bytes = starts[i].bytes.size() + static_cast<std::size_t>(search.cost()) +
                        (wrapped ? kBegin.size() + kEnd.size() : 0) +
                        (screen.cursorShown() != shown.cursorShown ? 6 : 0);
    if (bytes < best) {
      best = bytes;
      chosen = i;
    }
  }
  FloorFrame floor;
  const Start& start = starts[chosen];
  const Search& search = *searches[chosen];
  const bool wrapped = start.wholeScreen || search.rowsChanged() > 1;
  int pen = 0;
  int row = 0;
  int column = 0;
  if (wrapped) floor.bytes += kBegin;
  floor.bytes += start.bytes;
  floor.bytes += search.bytes(&pen, &row, &column);
  if (screen.cursorShown() != shown.cursorShown)
    floor.bytes += screen.cursorShown() ? "\x1b[?25h" : "\x1b[?25l";
  if (wrapped) floor.bytes += kEnd;
  floor.cost = best;

  shown.known = true;
  std::copy(wanted, wanted + kRows * kColumns, shown.cells.begin());
  shown.pen = pen;
  shown.row = row;
  shown.column = column;
  shown.cursorShown = screen.cursorShown();
  return floor;
}

}  // namespace bench
