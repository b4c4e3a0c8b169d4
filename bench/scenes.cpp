/*
 * Draws a fixed series of handbook screens and works out, for each, a floor: the fewest bytes that
 * could show the change. playSteps copies the screen, lets a step draw on it, computes the floor
 * from the copy and the new state, then has the caller present the screen and writes a marker with
 * the floor and the write calls used. The steps share one screen and each draws on what the step
 * before left there, so their order matters. The floors count glyphs, colour changes and the
 * scroll sequence, but no cursor moves.
 */
#include "bench/scenes.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "console/cp437.h"
#include "handbook/record_map.h"

namespace bench {

namespace {

using console::TextScreen;

constexpr std::size_t recordLength = 70;
constexpr int columns = TextScreen::columns;

// The scroll itself, as short as it can be said: set the text window, scroll it up, put
// the whole screen back as the region (CSI 1;24 r, CSI S, CSI r).
constexpr std::size_t scrollSequenceBytes = 7 + 3 + 3;

void normalColours(TextScreen& screen) { screen.setColours(0, 3); }
void promptColours(TextScreen& screen) { screen.setColours(3, 0); }

// The margin and a 70-byte record take 73 columns.
void writeViewerLine(TextScreen& screen, const std::string& line) {
  screen.writeText("   ");
  screen.writeText(line);
  screen.newLine();
}

// `right` is not the column of the right side. The top row is a corner at `left`, right - left + 1
// bars and a corner, so the right side stands at right + 2: with 12 and 65, 54 bars fill columns
// 13 to 66 and the corner is at 67.
void drawDoubleBox(TextScreen& screen, int top, int left, int bottom, int right) {
  auto put = [&](std::uint8_t code) { screen.writeText(TextScreen::charString(code)); };
  auto row = [&](int y) { return static_cast<std::int16_t>(y); };
  screen.moveCursor(row(top), row(left));
  put(201);
  for (int x = left; x <= right; ++x) put(205);
  put(187);
  screen.newLine();
  for (int y = top + 1; y <= bottom - 1; ++y) {
    screen.moveCursor(row(y), row(left));
    put(186);
    screen.moveCursor(row(y), row(right + 2));
    put(186);
    screen.newLine();
  }
  screen.moveCursor(row(bottom), row(left));
  put(200);
  for (int x = left; x <= right; ++x) put(205);
  put(188);
  screen.newLine();
}

// Goes back to the normal colours, so that what is drawn next does not take on the prompt's.
void anyKeyPrompt(TextScreen& screen) {
  screen.moveCursor(24, 26);
  promptColours(screen);
  screen.writeText("PRESS ANY KEY TO CONTINUE.");
  normalColours(screen);
}

void drawTitlePage(TextScreen& screen, const HandbookText& text) {
  normalColours(screen);
  screen.clearScreen();
  for (int n = 1; n <= handbook::titlePageRecords; ++n) {
    screen.moveCursor(static_cast<std::int16_t>(5 + n), 7);
    screen.writeText(text.record(n));
    screen.newLine();
  }
  // The box comes after the text: a record covers columns 7 to 76 and would overwrite the sides at
  // columns 12 and 67.
  drawDoubleBox(screen, 3, 12, 22, 65);
  anyKeyPrompt(screen);
}

void drawTextPage(TextScreen& screen, const std::vector<std::string>& lines) {
  normalColours(screen);
  screen.clearScreen();
  // With the first row blank, a page of 22 lines ends on row 23 and leaves row 24 to the prompt.
  screen.newLine();
  for (const std::string& line : lines) writeViewerLine(screen, line);
  anyKeyPrompt(screen);
}

std::size_t glyphBytes(std::uint8_t code) { return console::cp437Utf8(code).size(); }

// Glyphs and colour changes of the cells that pass `wanted`, in the order a terminal
// writes them; the first cell's colours count only when `firstColours` says so.
template <typename Wanted>
std::size_t cellBytes(const TextScreen& after, bool firstColours, Wanted wanted) {
  std::size_t bytes = 0;
  // -1 stands for colours not known, which colourChangeBytes charges for in full.
  int pen = -1;
  bool first = true;
  for (int row = 1; row <= TextScreen::rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      // Skipped cells cost nothing, not even the cursor move over them, which keeps the result a
      // lower bound.
      if (!wanted(row, column)) continue;
      const console::Cell& cell = after.cell(row, column);
      // Without firstColours, the terminal is taken to have the first cell's colours already;
      // later cells are still compared with it.
      if (!first || firstColours) {
        if (pen != cell.attribute) bytes += colourChangeBytes(pen, cell.attribute);
      }
      pen = cell.attribute;
      first = false;
      bytes += glyphBytes(cell.code);
    }
  }
  return bytes;
}

// Rows and columns count from 1, the grid from 0: row 2, column 1 is at index `columns`. snapshot
// uses the same layout.
const console::Cell& gridCell(const Grid& grid, int row, int column) {
  return grid[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
}

}  // namespace

Grid snapshot(const TextScreen& screen) {
  Grid grid;
  for (int row = 1; row <= TextScreen::rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      grid[static_cast<std::size_t>((row - 1) * columns + (column - 1))] = screen.cell(row, column);
    }
  }
  return grid;
}

HandbookText::HandbookText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records count from 1, so record 3 starts at byte 140. The result is 70 bytes long in any case:
// whatever lies past the end of the file stays zero bytes.
std::string HandbookText::record(int number) const {
  std::string record(recordLength, '\0');
  std::size_t start = static_cast<std::size_t>(number - 1) * recordLength;
  if (start < bytes_.size()) {
    std::size_t size = std::min(recordLength, bytes_.size() - start);
    record.replace(0, size, bytes_, start, size);
  }
  return record;
}

// Gives exactly `count` lines, with blank ones once the file runs out; frameSteps relies on this
// for its fixed indexes. Records that begin with one of the three heads are passed over, and an
// incomplete last record is not counted.
std::vector<std::string> HandbookText::contentLines(int first, std::size_t count) const {
  std::vector<std::string> lines;
  std::size_t records = bytes_.size() / recordLength;
  for (int n = first; lines.size() < count && static_cast<std::size_t>(n) <= records; ++n) {
    std::string line = record(n);
    std::string_view head = std::string_view(line).substr(0, 3);
    if (head == "PPP" || head == "MMM" || head == "SSS") continue;
    lines.push_back(std::move(line));
  }
  while (lines.size() < count) lines.emplace_back(recordLength, ' ');
  return lines;
}

// The steps that capture `text` hold a reference, so the HandbookText must outlive them; the lines
// are copied into their steps.
std::vector<Step> frameSteps(const HandbookText& text) {
  // Lines of the first topic: a page of them, a different line for the changed row, and
  // enough for a full page and one more for the scroll.
  int firstTopicLine = handbook::firstRecordOf(handbook::generalTopicMap[0]);
  std::vector<std::string> lines = text.contentLines(firstTopicLine, 50);
  std::vector<std::string> page(lines.begin(), lines.begin() + 22);
  std::vector<std::string> full(lines.begin() + 22, lines.begin() + 46);
  std::string changed = lines[47];
  std::string next = lines[48];

  std::vector<Step> steps;
  steps.push_back(
      {"title page", FloorKind::fullPaint, [&text](TextScreen& s) { drawTitlePage(s, text); }});
  steps.push_back(
      {"page turn", FloorKind::fullPaint, [page](TextScreen& s) { drawTextPage(s, page); }});
  // Writes over row 12 of the page the step before drew, so only cells whose character or colours
  // differ count.
  steps.push_back({"one changed line", FloorKind::changes, [changed](TextScreen& s) {
                     s.moveCursor(12, 1);
                     s.writeText("   ");
                     s.writeText(changed);
                   }});
  // Prepares the screen for the scroll step, so it has no floor of its own.
  steps.push_back({"full page", FloorKind::none, [full](TextScreen& s) {
                     normalColours(s);
                     s.clearScreen();
                     for (const std::string& line : full) writeViewerLine(s, line);
                   }});
  steps.push_back(
      {"one-line scroll", FloorKind::scroll, [next](TextScreen& s) { writeViewerLine(s, next); }});
  steps.push_back({"menu", FloorKind::none, [&text](TextScreen& s) { drawMenuScreen(s, text); }});
  // Lands where the menu step left the cursor. One changed cell with its colours taken as set
  // makes a floor of 1 byte.
  steps.push_back({"echoed key", FloorKind::changes, [](TextScreen& s) { s.writeByte('7'); }});
  return steps;
}

void drawMenuScreen(TextScreen& screen, const HandbookText&) {
  normalColours(screen);
  screen.clearScreen();
  int i = 0;
  for (const handbook::MapEntry& entry : handbook::generalTopicMap) {
    ++i;
    screen.moveCursor(static_cast<std::int16_t>(5 + i), 12);
    screen.writeNumber(i);
    screen.newLine();
    screen.moveCursor(static_cast<std::int16_t>(5 + i), 17);
    screen.writeText(entry.title);
    screen.newLine();
  }
  drawDoubleBox(screen, 3, 10, 24, 65);
  // The cursor and the prompt colours stay as they are left here, because the echoed key is
  // written with them.
  promptColours(screen);
  screen.moveCursor(2, 20);
  screen.writeBytes(menuPrompt);
  screen.writeBytes("? ");
  screen.showCursor(true);
}

// `before` must be the screen as it was before the step drew; `scrolls` matters only for the
// scroll kind.
std::size_t floorBytes(FloorKind kind, const Grid& before, const TextScreen& after, int scrolls) {
  switch (kind) {
    case FloorKind::none:
      return 0;
    case FloorKind::fullPaint:
      return cellBytes(after, true, [](int, int) { return true; });
    case FloorKind::changes:
      return cellBytes(after, false, [&](int row, int column) {
        return gridCell(before, row, column) != after.cell(row, column);
      });
    case FloorKind::scroll: {
      // What the terminal shows after the scroll: the window moved up, blank rows brought
      // in with the colours of the new bottom row.
      auto shown = [&](int row, int column) {
        // Rows below the window do not move. With one scroll and a window ending at row 24, row 23
        // shows the old row 24 and row 24 comes in blank.
        if (row > TextScreen::windowBottom) return gridCell(before, row, column);
        if (row + scrolls <= TextScreen::windowBottom)
          return gridCell(before, row + scrolls, column);
        // The colours come from the last column of the new bottom row, so blanks at the end of
        // that row cost nothing when they match.
        return console::Cell{' ', after.cell(TextScreen::windowBottom, columns).attribute};
      };
      return scrollSequenceBytes + cellBytes(after, false, [&](int row, int column) {
               return shown(row, column) != after.cell(row, column);
             });
    }
  }
  return 0;
}

// From 0x07 to 0x1E both foreground and background change: two parts, four digits, one ';' and the
// three bytes of CSI and 'm' make 8, as in CSI 93;44m.
std::size_t colourChangeBytes(int from, std::uint8_t to) {
  // CSI, the parts joined by ';', then 'm': a foreground or background is two digits; blink
  // on is "5", off is "25".
  std::size_t parts = 0;
  std::size_t digits = 0;
  bool known = from >= 0;
  auto differs = [&](int mask) { return !known || ((from ^ to) & mask) != 0; };
  if (differs(0x0F)) {
    ++parts;
    digits += 2;
  }
  if (differs(0x70)) {
    ++parts;
    digits += 2;
  }
  // With the colours unknown, blink is charged only when it is wanted. From -1 to 0x87 gives 3 + 5
  // + 2 = 10 bytes, as in CSI 5;37;40m.
  if (known ? differs(0x80) : (to & 0x80) != 0) {
    ++parts;
    digits += (to & 0x80) != 0 ? 1 : 2;
  }
  if (parts == 0) return 0;
  return 3 + digits + (parts - 1);
}

// An APC string, which terminals do not display. The fields are split by ';', so a name must not
// contain one: "menu" with floor 0 and 1 write gives hbbench;menu;0;1 between the escapes.
std::string frameMarker(std::string_view name, std::size_t floor, long writes) {
  std::string marker = "\x1b_hbbench;";
  marker += name;
  marker += ';';
  marker += std::to_string(floor);
  marker += ';';
  marker += std::to_string(writes);
  marker += "\x1b\\";
  return marker;
}

// Counts the write calls of the whole process so far, or gives -1 when they cannot be read.
// Looking them up only reads, so it adds nothing to the count.
long writeCalls() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return -1;
  char line[128];
  long calls = -1;
  while (std::fgets(line, sizeof line, io) != nullptr) {
    if (std::sscanf(line, "syscw: %ld", &calls) == 1) break;
  }
  std::fclose(io);
  return calls;
}

// Goes straight to the descriptor, past any stdio buffer, so a frame must be fully written out
// before its marker or the two change places. On a failed write the rest of the marker is dropped.
void writeMarker(const std::string& marker) {
  std::string_view rest = marker;
  while (!rest.empty()) {
    ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void playSteps(const HandbookText& text, console::TextScreen& screen,
               const std::function<void()>& present) {
  // Separates whatever was written before the first step from that step's bytes.
  writeMarker(frameMarker("start", 0, 0));
  for (const Step& step : frameSteps(text)) {
    Grid before = snapshot(screen);
    step.draw(screen);
    std::size_t floor = floorBytes(step.floor, before, screen, screen.events().scrolls);
    // Taken after the previous marker went out, and compared before this step's marker is written,
    // so the difference covers present() and no marker.
    long writesBefore = writeCalls();
    present();
    writeMarker(frameMarker(step.name, floor, writeCalls() - writesBefore));
  }
}

}  // namespace bench
