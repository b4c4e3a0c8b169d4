#include "terminal/frame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using console::Cell;
using console::TextScreen;
using tty::Capabilities;
using tty::Charset;
using tty::FrameComposer;
using tty::TerminalSize;

const std::string kBegin = "\x1b[?2026h";
const std::string kEnd = "\x1b[?2026l";

Capabilities terminal(int colours = 256, bool bce = true) {
  Capabilities capabilities;
  capabilities.colours = colours;
  capabilities.backColourErase = bce;
  return capabilities;
}

// As xterm's terminfo entry gives its alternate character set.
Capabilities withLineDrawing(bool bce = true) {
  Capabilities capabilities = terminal(256, bce);
  capabilities.alternate =
      tty::alternateCharset("\x1b(0", "\x1b(B", "", "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz");
  return capabilities;
}

// A composer and what its terminal shows, as a terminal front end keeps them: a terminal
// whose cursor is hidden and whose cells are unknown.
struct Presenter {
  explicit Presenter(const Capabilities& capabilities, Charset charset = Charset::utf8,
                     TerminalSize size = {})
      : composer(capabilities, charset) {
    shown.forget(size, true);
  }
  void reset(TerminalSize size, bool cursorHidden) { shown.forget(size, cursorHidden); }
  FrameComposer composer;
  tty::TerminalShown shown;
};

std::string frame(Presenter& presenter, const TextScreen& screen) {
  return std::string(presenter.composer.compose(presenter.shown, screen));
}

// A presenter that has sent its first frame of `screen`.
Presenter primed(const TextScreen& screen, TerminalSize size = {},
                 const Capabilities& capabilities = terminal(), Charset charset = Charset::utf8) {
  Presenter presenter(capabilities, charset, size);
  frame(presenter, screen);
  return presenter;
}

// Row 25 counts as blank while each of its cells holds a blank or code 0, whatever its
// colours; any other code in any column does not.
TEST(TerminalShown, TheBottomRowIsBlankWhileEveryCodeIsABlankOrZero) {
  struct Case {
    int column;
    Cell cell;
    bool blank;
  };
  const Case cases[] = {{1, {' ', 0x1F}, true}, {80, {0, 0x70}, true}, {40, {' ', 0x07}, true},
                        {1, {'x', 0x07}, false}, {8, {0xFF, 0x07}, false},
                        {9, {0x20 | 0x80, 0x07}, false}, {80, {'.', 0x07}, false},
                        {73, {1, 0x00}, false}};
  for (const Case& c : cases) {
    TextScreen screen;
    screen.setCell(25, c.column, c.cell);
    screen.setCell(25, c.column == 1 ? 2 : 1, Cell{0, 0x07});
    Presenter presenter = primed(screen);
    EXPECT_EQ(presenter.shown.bottomRowBlank(), c.blank) << c.column << " " << int{c.cell.code};
  }
}

TEST(FrameComposer, ChangesColoursWithTheShortestSgr) {
  struct Row {
    int colours;
    std::uint8_t from;
    std::uint8_t to;
    const char* sgr;
  };
  const Row rows[] = {
      {256, 7, 48, "\x1b[30;46m"},         // both colours
      {256, 48, 3, "\x1b[36;40m"},         // the prompt colours
      {256, 7, 3, "\x1b[36m"},             // the foreground alone
      {256, 7, 0x17, "\x1b[44m"},          // the background alone
      {256, 7, 0x4E, "\x1b[93;41m"},       // a bright foreground
      {16, 7, 0x09, "\x1b[94m"},           // light blue
      {8, 7, 0x4E, "\x1b[1;33;41m"},       // eight colours: bright as bold
      {8, 7, 0xF5, "\x1b[5;35;47m"},       // blink turned on
      {256, 7, 0xFF, "\x1b[5;97;47m"},     // all bits
      {8, 0x0E, 0x06, "\x1b[0;33;40m"},    // bold off: from a reset
      {256, 0x87, 0x07, "\x1b[0;37;40m"},  // blink off: from a reset
  };
  for (const Row& row : rows) {
    TextScreen screen;
    screen.setAttribute(row.from);
    screen.clearScreen();
    Presenter composer = primed(screen, {}, terminal(row.colours));
    screen.setCell(1, 1, Cell{'A', row.to});
    EXPECT_EQ(frame(composer, screen), row.sgr + std::string("A"))
        << int{row.from} << " to " << int{row.to} << " with " << row.colours << " colours";
  }
}

TEST(FrameComposer, FirstFrameErasesInTheGridsBackgroundWhereTheTerminalCan) {
  struct Case {
    const char* terminal;
    Capabilities capabilities;
    TerminalSize size;
    std::string start;  // the frame up to its first glyph
    std::size_t glyphs;
  };
  const Case cases[] = {
      // Back-colour erase at the grid's size: one erase in cyan, then only the text.
      {"bce", terminal(), {}, kBegin + "\x1b[0;30;46m\x1b[1;24r\x1b[H\x1b[2J\x1b[3;5H", 2},
      // Without it, erased cells would be the terminal's own colour: every cell is painted.
      {"no bce",
       terminal(256, false),
       {},
       kBegin + "\x1b[0m\x1b[1;24r\x1b[H\x1b[2J\x1b[0;30;46m",
       2000},
      // On a taller terminal only the grid's rows are erased in cyan, up to row 25.
      {"taller",
       terminal(),
       {30, 80},
       kBegin + "\x1b[0m\x1b[1;24r\x1b[H\x1b[2J\x1b[0;30;46m\x1b[25;80H\x1b[1J\x1b[3;5H",
       2},
  };
  for (const Case& c : cases) {
    TextScreen screen;
    screen.setColours(0, 3);
    screen.clearScreen();
    screen.moveCursor(3, 5);
    screen.writeText("Hi");
    Presenter composer(c.capabilities, Charset::utf8, c.size);
    std::string sent = frame(composer, screen);
    EXPECT_EQ(sent.substr(0, c.start.size()), c.start) << c.terminal;
    std::size_t spaces = static_cast<std::size_t>(std::count(sent.begin(), sent.end(), ' '));
    EXPECT_EQ(spaces + 2, c.glyphs) << c.terminal;
  }
}

TEST(FrameComposer, SendsOnlyChangedCellsAndNothingWhenUnchanged) {
  TextScreen screen;
  Presenter composer = primed(screen);
  EXPECT_EQ(frame(composer, screen), "");
  screen.moveCursor(3, 10);
  screen.writeText("ab");
  screen.moveCursor(3, 20);
  screen.writeText("c");
  // Past eight unchanged blanks the cursor moves forward. One row cannot tear, so it
  // goes out without the synchronized-output wrapper.
  EXPECT_EQ(frame(composer, screen), "\x1b[3;10Hab\x1b[8Cc");
  EXPECT_EQ(frame(composer, screen), "");
  // Writing the same cells again changes nothing on the terminal.
  screen.moveCursor(3, 10);
  screen.writeText("ab");
  EXPECT_EQ(frame(composer, screen), "");
}

TEST(FrameComposer, TakesTheShortestWayBetweenChangedCells) {
  TextScreen screen;
  screen.moveCursor(5, 1);
  screen.writeText("one two");
  Presenter composer = primed(screen);
  struct Step {
    int row;
    int column;
    const char* text;
    std::string sent;
  };
  const Step steps[] = {
      {5, 1, "ONE TWO", "\rONE TWO"},                     // back to the row's start
      {5, 6, "t", "\b\bt"},                               // two back
      {5, 79, "xyz", kBegin + "\x1b[72Cxy\r\nz" + kEnd},  // forward, then the next row
      {6, 1, "Z", "\rZ"},
      {9, 2, "w", "\x1b[9dw"},  // the same column, rows down
      {10, 3, "v", "\nv"},      // one row down: a line feed
      {24, 79, "p", "\x1b[24;79Hp"},
      {25, 1, "q", "\x1b[25Hq"},  // never a line feed from row 24: it would scroll
      {1, 1, "r", "\x1b[Hr"},
  };
  for (const Step& step : steps) {
    screen.moveCursor(static_cast<std::int16_t>(step.row), static_cast<std::int16_t>(step.column));
    screen.writeBytes(step.text);
    EXPECT_EQ(frame(composer, screen), step.sent) << step.text;
  }
}

TEST(FrameComposer, ClearGoesOutAsOneEraseInTheClearColours) {
  TextScreen screen;
  Presenter composer = primed(screen);
  screen.setColours(0, 3);
  screen.clearScreen();
  screen.writeText("Hi");
  // From the top left to the end, never up to the cursor on the last row: xterm.js fails
  // on that.
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[30;46m\x1b[JHi" + kEnd);
}

TEST(FrameComposer, AClearOfASimilarScreenPaintsOnlyWhatDiffers) {
  TextScreen screen;
  screen.setColours(0, 3);
  screen.clearScreen();
  for (int row = 2; row <= 20; ++row) {
    screen.moveCursor(static_cast<std::int16_t>(row), 4);
    screen.writeText("A LINE OF TEXT THAT STAYS WHERE IT IS ON THE NEXT SCREEN TOO");
  }
  Presenter composer = primed(screen);
  screen.clearScreen();
  for (int row = 2; row <= 20; ++row) {
    screen.moveCursor(static_cast<std::int16_t>(row), 4);
    screen.writeText(row == 7 ? "A LINE OF TEXT THAT CHANGES" : "A LINE OF TEXT THAT STAYS");
    screen.writeText(row == 7 ? " WHERE IT IS ON THE NEXT SCREEN TOO"
                              : " WHERE IT IS ON THE NEXT SCREEN TOO");
  }
  EXPECT_EQ(frame(composer, screen), "\x1b[7;24HCHANGES WHERE IT IS ON THE NEXT SCREEN TOO");
}

TEST(FrameComposer, AClearKeepsTheLinesThatStayWhereRepaintingThemCostsMore) {
  // A frame of line glyphs (three bytes each) around text that mostly goes away: fewer
  // cells to paint after an erase, but more bytes than blanking the old text in place.
  auto framed = [](TextScreen& screen, int firstRow, int lastRow, char fill) {
    screen.setColours(0, 3);
    screen.clearScreen();
    const std::uint8_t attribute = screen.attribute();
    for (int column = 1; column <= TextScreen::columns; ++column) {
      screen.setCell(1, column, Cell{0xCD, attribute});
      screen.setCell(24, column, Cell{0xCD, attribute});
    }
    for (int row = 2; row <= 23; ++row) {
      screen.setCell(row, 1, Cell{0xBA, attribute});
      screen.setCell(row, TextScreen::columns, Cell{0xBA, attribute});
    }
    for (int row = firstRow; row <= lastRow; ++row) {
      screen.moveCursor(static_cast<std::int16_t>(row), 11);
      screen.writeText(std::string(50, fill));
    }
  };
  TextScreen screen;
  framed(screen, 3, 12, 'X');
  Presenter composer = primed(screen);
  framed(screen, 15, 16, 'Y');
  std::string sent = frame(composer, screen);
  EXPECT_EQ(sent.find("\x1b[J"), std::string::npos);
  EXPECT_EQ(sent.find("\u2550"), std::string::npos);  // no line glyph sent again
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 'Y'), 100);
}

TEST(FrameComposer, WithoutBackColourEraseBlanksArePaintedInTheirColour) {
  TextScreen screen;
  Presenter composer = primed(screen, {}, terminal(256, false));
  screen.setColours(0, 3);
  screen.clearScreen();
  std::string cleared = frame(composer, screen);
  EXPECT_EQ(cleared.find("J"), std::string::npos);  // no erase at all
  EXPECT_EQ(std::count(cleared.begin(), cleared.end(), ' '), 2000);
  // A row a scroll brings in is blank in the terminal's colours: it is painted too.
  screen.moveCursor(24, 1);
  screen.newLine();
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[24H\n" + std::string(80, ' ') + kEnd);
}

TEST(FrameComposer, ScrollsShiftTheWindowAndKeepRow25) {
  TextScreen screen;
  screen.moveCursor(25, 1);
  screen.writeText("status");
  Presenter composer = primed(screen);
  screen.moveCursor(24, 1);
  screen.writeText("one");
  screen.newLine();
  screen.newLine();
  screen.writeText("two");
  // Two scrolls at once; "one" ends on row 22 and only "two" is new on row 24.
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[24H\n\n\x1b[22Hone\x1b[24Htwo" + kEnd);
}

TEST(FrameComposer, AClearThenScrollsIsOneEraseOfTheResult) {
  TextScreen screen;
  Presenter composer = primed(screen);
  screen.setColours(3, 0);
  screen.clearScreen();
  screen.moveCursor(24, 1);
  screen.newLine();
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[36m\x1b[J" + kEnd);
}

TEST(FrameComposer, ManyScrollsRepaintTheWindowInstead) {
  TextScreen screen;
  Presenter composer = primed(screen);
  screen.moveCursor(24, 1);
  for (int i = 0; i < 30; ++i) screen.newLine();
  screen.writeText("x");
  EXPECT_EQ(frame(composer, screen), "\x1b[24Hx");
}

TEST(FrameComposer, WiderTerminalKeepsItsOwnColoursBesideTheGrid) {
  TextScreen screen;
  Presenter composer = primed(screen, {30, 100});
  screen.setColours(0, 3);
  screen.clearScreen();
  std::string cleared = frame(composer, screen);
  EXPECT_EQ(cleared.find("J"), std::string::npos);  // an erase would spill over
  screen.moveCursor(24, 1);
  screen.newLine();
  std::string scrolled = frame(composer, screen);
  EXPECT_EQ(scrolled.substr(0, kBegin.size() + 10), kBegin + "\x1b[0m\x1b[24H\n");
  // The row brought in is painted in the grid's colours, cell by cell.
  EXPECT_NE(scrolled.find("\n\x1b[0;30;46m" + std::string(80, ' ')), std::string::npos);
}

TEST(FrameComposer, ShowsAndHidesTheCursorAtTheGridCursor) {
  TextScreen screen;
  Presenter composer = primed(screen);
  screen.moveCursor(5, 10);
  screen.showCursor(true);
  EXPECT_EQ(frame(composer, screen), "\x1b[5;10H\x1b[?25h");
  screen.writeText("7");  // an echoed key: one glyph, the cursor follows by itself
  EXPECT_EQ(frame(composer, screen), "7");
  screen.showCursor(false);
  EXPECT_EQ(frame(composer, screen), "\x1b[?25l");
}

TEST(FrameComposer, BellsGoOutAsOneBel) {
  TextScreen screen;
  Presenter composer = primed(screen);
  screen.writeText("\a\a\a");
  EXPECT_EQ(frame(composer, screen), "\a");
}

TEST(FrameComposer, AFrameDependsOnWhatIsShownAndTheScreenAloneAndChangesNeither) {
  TextScreen screen;
  screen.setColours(0, 3);
  screen.clearScreen();
  screen.writeText("PAGE");
  Presenter presenter = primed(screen);
  screen.newLine();
  screen.writeText("more\a");
  const TextScreen before = screen;
  const tty::TerminalShown start = presenter.shown;

  const std::string first = frame(presenter, screen);
  EXPECT_NE(first.find("more"), std::string::npos);
  EXPECT_NE(first.find('\a'), std::string::npos);
  // The screen is as it was: presenting read it and nothing more.
  EXPECT_EQ(screen.counts(), before.counts());
  EXPECT_EQ(screen.dump(), before.dump());
  // From the same start, the same bytes; the composer carries nothing over.
  tty::TerminalShown again = start;
  EXPECT_EQ(std::string(presenter.composer.compose(again, screen)), first);
  // Shown twice: nothing the second time, the bell included.
  EXPECT_EQ(frame(presenter, screen), "");
  // A bell rung between two frames is never lost, however many frames pass unchanged.
  screen.writeText("\a");
  EXPECT_EQ(frame(presenter, screen), "\a");
  EXPECT_EQ(frame(presenter, screen), "");
  // After a resize, the screen last shown comes back whole, without its bell.
  presenter.shown.resized({25, 80});
  const std::string repaint(presenter.composer.composeAgain(presenter.shown));
  EXPECT_NE(repaint.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(repaint.find("PAGE"), std::string::npos);
  EXPECT_NE(repaint.find("more"), std::string::npos);
  EXPECT_EQ(repaint.find('\a'), std::string::npos);
  EXPECT_EQ(frame(presenter, screen), "");
}

TEST(FrameComposer, TheSevenBitFormDrawsLinesThroughTheAlternateSet) {
  struct Case {
    const char* terminal;
    Capabilities capabilities;
    std::string sent;
  };
  // ╔══╗, é, ←, ░, then a NUL cell: a box corner, accents, a picture of Esc, a shade.
  const std::string codes = "\xc9\xcd\xcd\xbb \x82\x1b\xb0";
  const Case cases[] = {
      {"alternate set", withLineDrawing(),
       "\x1b(0lqqk \x1b(Be<\x1b(0"
       "a\x1b(B"},
      {"none", terminal(), "+==+ e<#"},
  };
  for (const Case& c : cases) {
    TextScreen screen;
    Presenter composer = primed(screen, {}, c.capabilities, Charset::ascii);
    screen.moveCursor(1, 1);
    screen.writeBytes(codes);
    EXPECT_EQ(frame(composer, screen), c.sent) << c.terminal;
  }
}

TEST(FrameComposer, TheSevenBitFormSendsNoByteAbove127) {
  // Every code, in every colour pair the browser uses, on a terminal whose alternate set
  // would need 8-bit bytes (as terminfo's "ansi" does): it is not used.
  Capabilities eightBit = terminal();
  eightBit.alternate = tty::alternateCharset("\x1b[11m", "\x1b[10m", "", "q\xc4x\xb3");
  EXPECT_FALSE(eightBit.alternate.has('q'));
  for (const Capabilities& capabilities : {withLineDrawing(), withLineDrawing(false), eightBit}) {
    TextScreen screen;
    Presenter composer(capabilities, Charset::ascii);
    for (int code = 0; code < 256; ++code) {
      screen.setCell(1 + code / 80, 1 + code % 80, Cell{static_cast<std::uint8_t>(code), 48});
      screen.setCell(6 + code / 80, 1 + code % 80, Cell{static_cast<std::uint8_t>(code), 3});
    }
    std::string sent = frame(composer, screen);
    for (char byte : sent) ASSERT_LT(static_cast<unsigned char>(byte), 0x80);
    // Every glyph is printable: the only controls are the composer's own.
    for (char byte : sent) {
      if (static_cast<unsigned char>(byte) < 0x20) {
        EXPECT_NE(std::string("\x1b\r\n\b").find(byte), std::string::npos);
      }
    }
  }
}

TEST(FrameComposer, TooSmallShowsANoticeUntilTheGridFits) {
  TextScreen screen;
  screen.writeText("grid text");
  Presenter composer(terminal(), Charset::utf8, {23, 80});
  std::string notice = frame(composer, screen);
  EXPECT_EQ(
      notice,
      kBegin + "\x1b[0m\x1b[H\x1b[2JPlease make the window at least 80 columns by 24 rows." + kEnd);
  screen.writeText(" more");
  EXPECT_EQ(frame(composer, screen), "");  // keys still work; nothing is drawn
  composer.reset({10, 20}, false);
  EXPECT_EQ(frame(composer, screen),
            kBegin + "\x1b[0m\x1b[H\x1b[2JPlease make the wind\x1b[?25l" + kEnd);
  composer.reset({25, 80}, false);
  std::string repaint = frame(composer, screen);
  // A full repaint makes the text window the scroll region again.
  std::string start = kBegin + "\x1b[0;37;40m\x1b[1;24r\x1b[H\x1b[2J";
  EXPECT_EQ(repaint.substr(0, start.size()), start);
  EXPECT_NE(repaint.find("grid text more"), std::string::npos);
}

}  // namespace
