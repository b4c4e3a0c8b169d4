#include "web/frame_codec.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace web {

namespace {

constexpr int kColumns = TextScreen::columns;
constexpr int kWindowCells = TextScreen::windowBottom * kColumns;
// Unchanged cells of a run's attribute cost a byte each to write through, and a new run
// costs at least three; gaps up to this long are written through.
constexpr int kGapWrittenThrough = 3;

void putVarint(std::string& out, int value) {
  value = std::max(value, 0);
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

int cursorCell(const TextScreen& screen) {
  return (screen.cursorRow() - 1) * kColumns + screen.cursorColumn() - 1;
}

// A key typed at the cursor, when that is all: its glyph in the cell under the cursor, in
// the attribute of the cell before, and the cursor on the next cell. Its code, or nothing.
std::optional<std::uint8_t> echoOf(const TextScreen& shown, const TextScreen& now,
                                   const console::ScreenEvents& events) {
  if (events.cleared || events.scrolls > 0 || events.bells > 0 || !shown.cursorShown() ||
      !now.cursorShown()) {
    return std::nullopt;
  }
  const int at = cursorCell(shown);
  if (at < 1 || cursorCell(now) != at + 1 || at + 1 >= gridCells) return std::nullopt;
  const Cell* before = &shown.cell(1, 1);
  const Cell* after = &now.cell(1, 1);
  if (after[at].attribute != after[at - 1].attribute || !std::equal(before, before + at, after) ||
      !std::equal(before + at + 1, before + gridCells, after + at + 1)) {
    return std::nullopt;
  }
  return after[at].code;
}

// The frame from `shown` to `now`, with the place's bytes (none: the place is unchanged).
std::string encodeWith(const TextScreen* shown, const TextScreen& now, std::string_view place) {
  // A page that shows nothing yet has seen no clear, no scroll and no bell.
  const console::ScreenEvents events =
      console::eventsBetween(shown ? shown->counts() : console::ScreenCounts{}, now.counts());
  if (shown != nullptr && place.empty()) {
    if (std::optional<std::uint8_t> code = echoOf(*shown, now, events)) {
      return std::string(1, static_cast<char>(*code));
    }
  }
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
  if (!place.empty()) flags |= frame::placed;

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
  out.reserve(4 + place.size() + body.size());
  out.push_back(static_cast<char>(frame::kind));
  out.push_back(static_cast<char>(flags));
  if (!follows) {
    out.push_back(static_cast<char>(row));
    out.push_back(static_cast<char>(column));
  }
  // The place stands after the clear's and the scroll's bytes, before the runs.
  const std::size_t runsAt = (flags & frame::cleared ? 1 : 0) + (flags & frame::scrolled ? 2 : 0);
  out.append(body, 0, runsAt);
  out += place;
  out.append(body, runsAt);
  return out;
}

// --- The place ---------------------------------------------------------------------

// Where the codes stand on the grid, from cell `from` on: the cell of their first, or -1.
int findOnGrid(const TextScreen& screen, std::string_view codes, int from) {
  if (codes.empty()) return -1;
  const int last = gridCells - static_cast<int>(codes.size());
  for (int n = from; n <= last; ++n) {
    bool same = true;
    for (std::size_t i = 0; same && i < codes.size(); ++i) {
      const int cell = n + static_cast<int>(i);
      same = screen.cell(cell / kColumns + 1, cell % kColumns + 1).code ==
             static_cast<std::uint8_t>(codes[i]);
    }
    if (same) return n;
  }
  return -1;
}

// A title: its length, then 0 and its codes, or 1 + how far past `from` it stands on the
// grid, and `from` moves to the cell after it. Entries stand one below the other, so each
// is a byte or two away from the last.
void putTitle(std::string& out, const TextScreen& screen, std::string_view title, int& from) {
  putVarint(out, static_cast<int>(title.size()));
  const int at = findOnGrid(screen, title, from);
  if (at < 0) {
    putVarint(out, 0);
    out += title;
    return;
  }
  putVarint(out, at - from + 1);
  from = at + static_cast<int>(title.size());
}

bool continuesReading(const console::Whereabouts* before, const console::Whereabouts& now) {
  using Kind = console::Whereabouts::Kind;
  return before != nullptr && before->kind == Kind::reading && now.kind == Kind::reading &&
         before->menu == now.menu && before->number == now.number && before->title == now.title;
}

// The place's bytes; none when the page was told this place last.
std::string placeBytes(const console::Whereabouts* before, const console::Whereabouts& now,
                       const TextScreen& screen) {
  using Kind = console::Whereabouts::Kind;
  if (before != nullptr && *before == now) return {};
  const bool continues = continuesReading(before, now);
  std::string out;
  out.push_back(static_cast<char>(static_cast<std::uint8_t>(now.kind) |
                                  static_cast<std::uint8_t>(now.menu) << place::menuShift |
                                  (continues ? place::continues : 0)));
  switch (now.kind) {
    case Kind::menu: {
      putVarint(out, static_cast<int>(now.entries.size()));
      int from = 0;
      for (const console::Whereabouts::Entry& entry : now.entries) {
        putVarint(out, entry.number);
        putTitle(out, screen, entry.title, from);
      }
      break;
    }
    case Kind::reading:
      if (!continues) {
        int from = 0;
        putVarint(out, now.number);
        putTitle(out, screen, now.title, from);
      }
      putVarint(out, now.page);
      break;
    case Kind::runTimeError:
      putVarint(out, now.errorCode);
      break;
    case Kind::titlePage:
    case Kind::choiceError:
    case Kind::closing:
      break;
  }
  return out;
}

// Reads a title, taking the codes that stand on the grid from `cells`; `from` as putTitle
// has it.
std::optional<std::string> readTitle(Reader& in, const Grid& cells, int& from) {
  const int length = in.varint();
  const int where = in.varint();
  if (!in.good()) return std::nullopt;
  std::string title;
  if (where == 0) {
    if (length > gridCells) return std::nullopt;
    for (int i = 0; i < length && in.good(); ++i) title.push_back(static_cast<char>(in.byte()));
  } else {
    const int at = from + where - 1;
    if (at + length > gridCells) return std::nullopt;
    for (int i = 0; i < length; ++i) {
      title.push_back(static_cast<char>(cells[static_cast<std::size_t>(at + i)].code));
    }
    from = at + length;
  }
  if (!in.good()) return std::nullopt;
  return title;
}

// A place as its bytes say, its titles from the grid. The places of the page before give
// what a reading that continues keeps.
std::optional<console::Whereabouts> readPlace(Reader& in, const Grid& cells,
                                              const console::Whereabouts& before) {
  using Kind = console::Whereabouts::Kind;
  using Menu = console::Whereabouts::Menu;
  const std::uint8_t first = in.byte();
  const int kind = first & place::kindBits;
  const int menu = (first & place::menuBits) >> place::menuShift;
  const bool continues = (first & place::continues) != 0;
  if (!in.good() || (first & 0x80) != 0 || kind > static_cast<int>(Kind::runTimeError) ||
      menu > static_cast<int>(Menu::degreePrograms) ||
      (continues && kind != static_cast<int>(Kind::reading))) {
    return std::nullopt;
  }
  console::Whereabouts place;
  place.kind = static_cast<Kind>(kind);
  place.menu = static_cast<Menu>(menu);
  switch (place.kind) {
    case Kind::menu: {
      const int count = in.varint();
      if (count > gridCells) return std::nullopt;
      int from = 0;
      for (int i = 0; i < count && in.good(); ++i) {
        console::Whereabouts::Entry entry;
        entry.number = in.varint();
        std::optional<std::string> title = readTitle(in, cells, from);
        if (!title) return std::nullopt;
        entry.title = std::move(*title);
        place.entries.push_back(std::move(entry));
      }
      break;
    }
    case Kind::reading:
      if (continues) {
        place.number = before.number;
        place.title = before.title;
      } else {
        int from = 0;
        place.number = in.varint();
        std::optional<std::string> title = readTitle(in, cells, from);
        if (!title) return std::nullopt;
        place.title = std::move(*title);
      }
      place.page = in.varint();
      break;
    case Kind::runTimeError:
      place.errorCode = in.varint();
      break;
    case Kind::titlePage:
    case Kind::choiceError:
    case Kind::closing:
      break;
  }
  if (!in.good()) return std::nullopt;
  return place;
}

}  // namespace

std::string encodeFrame(const Sent* sent, const TextScreen& now,
                        const console::Whereabouts& place) {
  return encodeWith(sent ? &sent->screen : nullptr, now,
                    placeBytes(sent ? &sent->place : nullptr, place, now));
}

std::string encodeFrame(const TextScreen* shown, const TextScreen& now) {
  return encodeWith(shown, now, {});
}

bool applyFrame(PageScreen& page, std::string_view message) {
  if (message.size() == 1) {
    // An echo: the code at the cursor, in the attribute of the cell before; the cursor on.
    const int at = (page.cursorRow - 1) * kColumns + page.cursorColumn - 1;
    if (page.cursorRow == 0 || at < 1 || at + 1 >= gridCells) return false;
    auto& cells = page.cells;
    cells[static_cast<std::size_t>(at)] = Cell{static_cast<std::uint8_t>(message[0]),
                                               cells[static_cast<std::size_t>(at - 1)].attribute};
    page.cursorRow = (at + 1) / kColumns + 1;
    page.cursorColumn = (at + 1) % kColumns + 1;
    return true;
  }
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
  // The place's titles may stand on the grid as the runs leave it: read it once to pass
  // over it, and again after the runs.
  const Reader placeAt = in;
  if ((flags & frame::placed) && !readPlace(in, next.cells, page.place)) return false;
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
  if (flags & frame::placed) {
    Reader again = placeAt;
    next.place = *readPlace(again, next.cells, page.place);
    ++next.placesTold;
  }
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
