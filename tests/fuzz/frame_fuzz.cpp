// The text screen and the frame composer on any sequence of screen operations, resizes and
// resumes. Each frame is replayed into a strict terminal model, which refuses any byte it
// was not taught; after it, the terminal must show the grid: every glyph and colour, the
// cursor, and nothing but blanks in the terminal's own colours beside the grid.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "console/cp437.h"
#include "console/runtime_error.h"
#include "console/text_screen.h"
#include "fuzz_check.h"
#include "support/strict_terminal.h"
#include "terminal/frame.h"

namespace {

using console::TextScreen;
using test_support::StrictTerminal;
using test_support::TerminalCell;

// What the terminal device sends when it takes the terminal over (and again on resume).
constexpr std::string_view kTakeOver = "\x1b[?7l\x1b[?25l";
constexpr std::string_view kNotice = "Please make the window at least 80 columns by 24 rows.";
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // PC colour numbers to ANSI ones

std::string at(int row, int column) {
  return " at " + std::to_string(row) + ";" + std::to_string(column);
}

// The cell as the terminal must show it for a grid cell: the glyph, and its colours; for a
// blank only the background shows.
void expectCell(const TerminalCell& shown, console::Cell wanted, bool brightByBold, int row,
                int column) {
  const char32_t glyph = console::cp437Glyph(wanted.code);
  FUZZ_CHECK(shown.glyph == glyph, "glyph U+" + std::to_string(shown.glyph) + " for code " +
                                       std::to_string(wanted.code) + at(row, column));
  FUZZ_CHECK(shown.background == kAnsi[(wanted.attribute >> 4) & 7],
             "background " + std::to_string(shown.background) + " for attribute " +
                 std::to_string(wanted.attribute) + at(row, column));
  if (glyph == U' ') return;
  const bool bright = (wanted.attribute & 0x08) != 0;
  FUZZ_CHECK(shown.foreground == kAnsi[wanted.attribute & 7] &&
                 shown.brightForeground == (bright && !brightByBold) &&
                 shown.bold == (bright && brightByBold) &&
                 shown.blink == ((wanted.attribute & 0x80) != 0),
             "foreground for attribute " + std::to_string(wanted.attribute) + at(row, column));
}

// How many rows the grid is shown moved up: on a window of 24 rows, one while row 25 has
// something to show (a glyph that is not blank, or the shown cursor); else none.
int rowOffset(const StrictTerminal& terminal, const TextScreen& screen) {
  if (terminal.rows() >= TextScreen::rows) return 0;
  if (screen.cursorShown() && screen.cursorRow() == TextScreen::rows) return 1;
  for (int column = 1; column <= TextScreen::columns; ++column) {
    std::uint8_t code = screen.cell(TextScreen::rows, column).code;
    if (code != ' ' && code != 0 && code != 0xFF) return 1;
  }
  return 0;
}

void expectShowsGrid(const StrictTerminal& terminal, const TextScreen& screen, bool brightByBold) {
  const int offset = rowOffset(terminal, screen);
  for (int row = 1; row <= terminal.rows(); ++row) {
    for (int column = 1; column <= terminal.columns(); ++column) {
      const TerminalCell& shown = terminal.cell(row, column);
      if (row + offset <= TextScreen::rows && column <= TextScreen::columns) {
        expectCell(shown, screen.cell(row + offset, column), brightByBold, row, column);
      } else {
        FUZZ_CHECK(shown.glyph == U' ' && shown.background == test_support::defaultColour,
                   "beside the grid, not blank in the terminal's colours" + at(row, column));
      }
    }
  }
  // The cursor on a row the window leaves out is not shown.
  if (screen.cursorShown() && screen.cursorRow() > offset) {
    FUZZ_CHECK(
        terminal.cursorVisible() && terminal.cursorRow() == screen.cursorRow() - offset &&
            terminal.cursorColumn() == screen.cursorColumn(),
        "the cursor is not shown at the grid's" + at(screen.cursorRow(), screen.cursorColumn()));
  } else {
    FUZZ_CHECK(!terminal.cursorVisible(), "the cursor shows while the grid's is hidden");
  }
}

void expectShowsNotice(const StrictTerminal& terminal) {
  const std::size_t shown = std::min<std::size_t>(kNotice.size(), terminal.columns());
  FUZZ_CHECK(terminal.text(1, 1, static_cast<int>(shown)) == kNotice.substr(0, shown),
             "no notice on a terminal too small: " + terminal.text(1, 1, terminal.columns()));
  FUZZ_CHECK(!terminal.cursorVisible(), "the cursor shows beside the notice");
}

struct Run {
  TextScreen screen;
  tty::TerminalSize size;
  StrictTerminal terminal;
  tty::FrameComposer composer;
  tty::TerminalShown shown;
  TextScreen lastShown;  // the screen of the last frame, which a repaint shows again
  bool brightByBold;
  std::string out;
  int bells = 0;

  Run(tty::TerminalSize start, int colours, bool backColourErase)
      : size(start),
        terminal(start.rows, start.columns),
        composer(tty::Capabilities{colours, backColourErase, {}}),
        brightByBold(colours < 16) {
    feed(kTakeOver);
    shown.forget(size, true);
  }

  void feed(std::string_view bytes) {
    auto problem = terminal.feed(bytes);
    FUZZ_CHECK(!problem, "the terminal was sent what it does not know: " + *problem);
  }

  void present() {
    bells += screen.counts().bells != lastShown.counts().bells ? 1 : 0;
    out = composer.compose(shown, screen);
    lastShown = screen;
    check();
  }
  // As the terminal does when it is resized or resumed while waiting.
  void presentAgain() {
    out = composer.composeAgain(shown);
    check();
  }
  void check() {
    feed(out);
    FUZZ_CHECK(!terminal.midSequence() && !terminal.synchronizing(),
               "a frame that ends inside a sequence or a synchronized update");
    FUZZ_CHECK(terminal.bells() == bells, "bells: one per frame that rang");
    if (shown.fits()) {
      expectShowsGrid(terminal, lastShown, brightByBold);
    } else {
      expectShowsNotice(terminal);
    }
  }
};

tty::TerminalSize sizeFrom(FuzzedDataProvider& provider) {
  // Mostly sizes that fit, 24 rows among them, now and then one that does not.
  int rows = provider.ConsumeIntegralInRange(0, 7);
  int columns = provider.ConsumeIntegralInRange(0, 6);
  return {rows == 0 ? 23 : 23 + rows, columns == 0 ? 79 : 79 + columns};
}

void operate(Run& run, FuzzedDataProvider& provider) {
  TextScreen& screen = run.screen;
  switch (provider.ConsumeIntegralInRange(0, 11)) {
    case 0:
    case 1:
      screen.writeBytes(provider.ConsumeRandomLengthString(120));
      break;
    case 2:
      screen.moveCursor(provider.ConsumeIntegralInRange<std::int16_t>(1, TextScreen::rows),
                        provider.ConsumeIntegralInRange<std::int16_t>(1, TextScreen::columns));
      break;
    case 3:
      screen.setColours(provider.ConsumeIntegralInRange<std::int16_t>(0, 31),
                        provider.ConsumeIntegralInRange<std::int16_t>(0, 15));
      break;
    case 4:
      screen.clearScreen();
      break;
    case 5:
      for (int n = provider.ConsumeIntegralInRange(1, 30); n > 0; --n) screen.newLine();
      break;
    case 6:
      screen.setCell(
          provider.ConsumeIntegralInRange(1, TextScreen::rows),
          provider.ConsumeIntegralInRange(1, TextScreen::columns),
          {provider.ConsumeIntegral<std::uint8_t>(), provider.ConsumeIntegral<std::uint8_t>()});
      break;
    case 7:
      screen.showCursor(provider.ConsumeBool());
      break;
    case 8:
      screen.writeText(provider.ConsumeRandomLengthString(90));
      break;
    case 9: {  // the window resized
      run.size = sizeFrom(provider);
      run.terminal.resize(run.size.rows, run.size.columns);
      run.shown.resized(run.size);
      if (provider.ConsumeBool()) run.presentAgain();
      break;
    }
    case 10:  // continued after a stop: the terminal taken over again
      run.feed(kTakeOver);
      run.shown.forget(run.size, true);
      if (provider.ConsumeBool()) run.presentAgain();
      break;
    default:
      run.present();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  // A terminal of 8, 16 or 256 colours, with back-colour erase or without.
  const int colourChoices[] = {8, 16, 256};
  const int kind = provider.ConsumeIntegralInRange(0, 5);
  const int colours = colourChoices[kind % 3];
  Run run(provider.ConsumeBool() ? sizeFrom(provider) : tty::TerminalSize{}, colours, kind >= 3);
  for (int step = 0; step < 200 && provider.remaining_bytes() > 0; ++step) operate(run, provider);
  run.present();
  return 0;
}
