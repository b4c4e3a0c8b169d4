// The reference: the same screens drawn the way a curses program usually draws them, with
// ncursesw on its standard input and output (newterm, as initscr does).
//
//   curses_screens frames HBFILE.RND   the comparison scenes, one refresh per step, each
//                                      followed by its marker (see bench/scenes.h)
//   curses_screens session HBFILE.RND  the title page, then at the first key the menu, whose
//                                      prompt echoes printable keys; ends at Return or
//                                      when input does

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/scenes.h"
#include "console/cp437.h"

// Last: curses.h defines macros with everyday names.
#include <curses.h>

namespace {

using console::TextScreen;

// PC colour numbers 0-7 to curses colour numbers.
constexpr short curseColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// One colour pair per attribute, made when first needed.
short pairFor(std::uint8_t attribute) {
  static bool made[128] = {};
  int index = attribute & 0x7F;
  auto pair = static_cast<short>(index + 1);
  if (!made[index]) {
    auto fg = static_cast<short>(curseColour[attribute & 0x07] + ((attribute & 0x08) != 0 ? 8 : 0));
    short bg = curseColour[(attribute >> 4) & 0x07];
    init_pair(pair, fg, bg);
    made[index] = true;
  }
  return pair;
}

void drawGrid(const TextScreen& screen) {
  cchar_t row[TextScreen::columns];
  for (int y = 1; y <= TextScreen::rows; ++y) {
    for (int x = 1; x <= TextScreen::columns; ++x) {
      const console::Cell& cell = screen.cell(y, x);
      wchar_t glyph[2] = {static_cast<wchar_t>(console::cp437Glyph(cell.code)), L'\0'};
      attr_t attributes = (cell.attribute & 0x80) != 0 ? A_BLINK : A_NORMAL;
      setcchar(&row[x - 1], glyph, attributes, pairFor(cell.attribute), nullptr);
    }
    mvadd_wchnstr(y - 1, 0, row, TextScreen::columns);
  }
  if (screen.cursorShown()) {
    move(screen.cursorRow() - 1, screen.cursorColumn() - 1);
  }
}

// Takes the steps' changes as a curses program would see them: scrolls of the text window
// are scrolls of the window, then the window gets the new cells.
void drawStep(TextScreen& screen) {
  console::ScreenEvents events = screen.takeEvents();
  if (events.scrolls > 0 && events.scrolls < TextScreen::windowBottom) {
    wscrl(stdscr, events.scrolls);
  }
  drawGrid(screen);
  curs_set(screen.cursorShown() ? 1 : 0);
}

void startCurses() {
  std::setlocale(LC_ALL, "");
  SCREEN* terminal = newterm(nullptr, stdout, stdin);
  if (terminal == nullptr) throw std::runtime_error("newterm failed");
  set_term(terminal);
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  start_color();
  scrollok(stdscr, TRUE);
  idlok(stdscr, TRUE);
  setscrreg(0, TextScreen::windowBottom - 1);
  curs_set(0);
}

int runFrames(const bench::HandbookText& text) {
  startCurses();
  TextScreen screen;
  bench::playSteps(text, screen, [&] {
    drawStep(screen);
    refresh();
  });
  endwin();
  bench::writeMarker(bench::frameMarker("end", 0, 0));
  return 0;
}

int runSession(const bench::HandbookText& text) {
  startCurses();
  TextScreen screen;
  screen.setColours(0, 3);
  screen.clearScreen();
  for (const bench::Step& step : bench::frameSteps(text)) {
    if (step.name == "title page") step.draw(screen);
  }
  drawStep(screen);
  bool atMenu = false;
  for (;;) {
    wint_t key = 0;
    if (get_wch(&key) == ERR) break;  // wget_wch refreshes before it waits
    if (!atMenu) {
      bench::drawMenuScreen(screen, text);
      drawStep(screen);
      atMenu = true;
    } else if (key == '\r' || key == '\n') {
      break;
    } else if (key >= 32 && key <= 126) {
      addch(static_cast<chtype>(key));
    }
  }
  endwin();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "frames") != 0 && std::strcmp(argv[1], "session") != 0)) {
    std::fprintf(stderr, "usage: curses_screens frames|session HBFILE.RND\n");
    return 2;
  }
  try {
    bench::HandbookText text(argv[2]);
    return std::strcmp(argv[1], "frames") == 0 ? runFrames(text) : runSession(text);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "curses_screens: %s\n", failure.what());
    return 1;
  }
}
