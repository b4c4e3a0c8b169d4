#include "web/frame_codec.h"

#include <algorithm>
#include <utility>

namespace web {

namespace {

constexpr int kColumns = TextScreen::columns;
constexpr int kWindowCells = TextScreen::windowBottom * kColumns;
// Unchanged cells of a run's attribute cost a byte each to write through, and a new run
// costs at least three; gaps up to this long are written through.
constexpr int kGapWrittenThrough = 3;

void putVarint(std::string& out, int value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Rows 1 to 24 move up by `count`; the rows brought in are blanks in `fill`.
void scrollWindow(Grid& grid, int count, std::uint8_t fill) {
  int moved = (TextScreen::windowBottom - count) * kColumns;
  std::copy(grid.begin() + count * kColumns, grid.begin() + kWindowCells, grid.begin());
  std::fill(grid.begin() + moved, grid.begin() + kWindowCells, Cell{' ', fill});
}

// Reads bytes off the front of a message; any read past its end marks it malformed.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool empty() const { return at_ == bytes_.size(); }
  bool good() const { return good_; }
  std::uint8_t byte() {
    if (at_ >= bytes_.size()) {
      good_ = false;
      return 0;
    }
    return static_cast<std::uint8_t>(bytes_[at_++]);
  }
  int varint() {
    int value = 0;
    for (int shift = 0; shift <= 14; shift += 7) {
      std::uint8_t next = byte();
      value |= (next & 0x7F) << shift;
      if ((next & 0x80) == 0) return value;
    }
    good_ = false;  // longer than any cell count needs
    return 0;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool good_ = true;
};

Grid cellsOf(const TextScreen& screen) {
  Grid grid;
  std::copy_n(&screen.cell(1, 1), gridCells, grid.begin());
  return grid;
}

// The runs that bring `base` to the grid; every cell when there is no base. Gives the
// cell after the last run, or -1 when there is none.
int encodeRuns(const TextScreen& screen, const Grid* base, std::string& out) {
  auto wanted = [&](int n) -> const Cell& {
    return screen.cell(n / kColumns + 1, n % kColumns + 1);
  };
  auto changed = [&](int n) {
    return base == nullptr || !(wanted(n) == (*base)[static_cast<std::size_t>(n)]);
  };
  int afterLast = 0;
  int lastEnd = -1;
  for (int n = 0; n < gridCells;) {
    if (!changed(n)) {
      ++n;
      continue;
    }
    const std::uint8_t attribute = wanted(n).attribute;
    int end = n + 1;
    while (end < gridCells) {
      if (changed(end)) {
        if (wanted(end).attribute != attribute) break;
        ++end;
        continue;
      }
      int gap = 0;
      while (gap <= kGapWrittenThrough && end + gap < gridCells && !changed(end + gap) &&
             wanted(end + gap).attribute == attribute) {
        ++gap;
      }
      int next = end + gap;
      if (gap > kGapWrittenThrough || next >= gridCells || !changed(next) ||
          wanted(next).attribute != attribute) {
        break;
      }
      end = next + 1;
    }
    putVarint(out, n - afterLast);
    putVarint(out, end - n);
    out.push_back(static_cast<char>(attribute));
    for (int i = n; i < end; ++i) out.push_back(static_cast<char>(wanted(i).code));
    afterLast = end;
    lastEnd = end;
    n = end;
  }
  return lastEnd;
}

}  // namespace

std::string encodeFrame(const TextScreen* shown, const TextScreen& now) {
  // A page that shows nothing yet has seen no clear, no scroll and no bell.
  const console::ScreenEvents events =
      console::eventsBetween(shown ? shown->counts() : console::ScreenCounts{}, now.counts());
  std::uint8_t flags = 0;
  std::string body;  // what follows the cursor's place
  int lastRunEnd = -1;
  if (shown == nullptr || events.cleared) {
    // A scroll after a clear moved only what the page never saw, so it is not sent.
    std::uint8_t blank = events.cleared ? events.clearAttribute : now.cell(1, 1).attribute;
    Grid blanks;
    blanks.fill(Cell{' ', blank});
    std::string erased;
    int erasedEnd = encodeRuns(now, &blanks, erased);
    std::string asIs;
    Grid page;
    if (shown != nullptr) page = cellsOf(*shown);
    int asIsEnd = encodeRuns(now, shown == nullptr ? nullptr : &page, asIs);
    if (erased.size() + 1 < asIs.size()) {
      flags |= frame::cleared;
      body.push_back(static_cast<char>(blank));
      body += erased;
      lastRunEnd = erasedEnd;
    } else {
      body += asIs;
      lastRunEnd = asIsEnd;
    }
  } else {
    Grid page = cellsOf(*shown);
    // After a whole window's worth of scrolling nothing survives; the runs repaint it.
    if (events.scrolls > 0 && events.scrolls < TextScreen::windowBottom) {
      // The rows brought in were filled in the attribute of that time, which the last
      // cell of the bottom row most likely still has.
      std::uint8_t fill = now.cell(TextScreen::windowBottom, kColumns).attribute;
      flags |= frame::scrolled;
      body.push_back(static_cast<char>(events.scrolls));
      body.push_back(static_cast<char>(fill));
      scrollWindow(page, events.scrolls, fill);
    }
    lastRunEnd = encodeRuns(now, &page, body);
  }
  if (events.bells > 0) flags |= frame::bell;

  // A hidden cursor has no place worth a frame.
  auto placeOf = [](const TextScreen& screen) {
    return screen.cursorShown() ? std::pair{screen.cursorRow(), screen.cursorColumn()}
                                : std::pair{0, 1};
  };
  const auto [row, column] = placeOf(now);
  if (flags == 0 && lastRunEnd < 0 && shown != nullptr && placeOf(*shown) == placeOf(now)) {
    return {};  // the page shows it all already
  }
  // Typing leaves the cursor just after what it wrote, which then needs no place of its own.
  const bool follows = row > 0 && lastRunEnd >= 0 && lastRunEnd < gridCells &&
                       (row - 1) * kColumns + (column - 1) == lastRunEnd;
  if (follows) flags |= frame::cursorFollows;
  std::string out;
  out.reserve(4 + body.size());
  out.push_back(static_cast<char>(frame::kind));
  out.push_back(static_cast<char>(flags));
  if (!follows) {
    out.push_back(static_cast<char>(row));
    out.push_back(static_cast<char>(column));
  }
  out += body;
  return out;
}

bool applyFrame(PageScreen& page, std::string_view message) {
  Reader in(message);
  if (in.byte() != frame::kind) return false;
  PageScreen next = page;
  std::uint8_t flags = in.byte();
  const bool follows = (flags & frame::cursorFollows) != 0;
  int row = follows ? 0 : in.byte();
  int column = follows ? 1 : in.byte();
  if (flags & frame::cleared) next.cells.fill(Cell{' ', in.byte()});
  if (flags & frame::scrolled) {
    int count = in.byte();
    std::uint8_t fill = in.byte();
    if (count < 1 || count >= TextScreen::windowBottom) return false;
    scrollWindow(next.cells, count, fill);
  }
  if (flags & frame::bell) ++next.bells;
  int at = 0;
  bool anyRun = false;
  while (in.good() && !in.empty()) {
    at += in.varint();
    int length = in.varint();
    std::uint8_t attribute = in.byte();
    if (!in.good() || length < 1 || at + length > gridCells) return false;
    for (int end = at + length; at < end; ++at) {
      next.cells[static_cast<std::size_t>(at)] = Cell{in.byte(), attribute};
    }
    anyRun = true;
  }
  if (follows) {
    // The cursor stands on the cell after the last run.
    if (!anyRun || at >= gridCells) return false;
    row = at / kColumns + 1;
    column = at % kColumns + 1;
  }
  if (!in.good() || row > TextScreen::rows || column < 1 || column > TextScreen::columns) {
    return false;
  }
  next.cursorRow = row;
  next.cursorColumn = column;
  page = next;
  return true;
}

std::vector<KeyWord> decodeKeys(std::string_view message) {
  std::vector<KeyWord> keys;
  keys.reserve(message.size() / 2);
  for (std::size_t i = 0; i + 1 < message.size(); i += 2) {
    keys.push_back(static_cast<KeyWord>(static_cast<std::uint8_t>(message[i]) |
                                        static_cast<std::uint8_t>(message[i + 1]) << 8));
  }
  return keys;
}

std::string encodeKeys(const std::vector<KeyWord>& keys) {
  std::string message;
  for (KeyWord key : keys) {
    message.push_back(static_cast<char>(key & 0xFF));
    message.push_back(static_cast<char>(key >> 8));
  }
  return message;
}

}  // namespace web
