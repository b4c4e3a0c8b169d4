#include "terminal/frame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using console::Cell;
using tty::FrameComposer;
using tty::TerminalSize;
using console::TextScreen;

const std::string kBegin = "\x1b[?2026h";
const std::string kEnd = "\x1b[?2026l";

std::string frame(FrameComposer& composer, TextScreen& screen) {
  std::string out;
  composer.compose(screen, screen.takeEvents(), out);
  return out;
}

// A composer that has sent its first, full frame of `screen`.
FrameComposer primed(TextScreen& screen, TerminalSize size = {}, int colours = 256) {
  FrameComposer composer(colours);
  composer.reset(size, true);
  frame(composer, screen);
  return composer;
}

TEST(FrameComposer, SetsColoursWithOneResettingSgr) {
  struct Row {
    int colours;
    std::uint8_t attribute;
    const char* sgr;
  };
  const Row rows[] = {
      {256, 48, "\x1b[0;30;46m"},      // black on cyan
      {256, 3, "\x1b[0;36;40m"},       // cyan on black
      {256, 0x17, "\x1b[0;37;44m"},    // light grey on blue
      {256, 0x4E, "\x1b[0;93;41m"},    // yellow on red: bright foreground
      {16, 0x09, "\x1b[0;94;40m"},     // light blue
      {8, 0x4E, "\x1b[0;1;33;41m"},    // eight colours: bright as bold
      {8, 0xF5, "\x1b[0;5;35;47m"},    // blinking magenta on light grey
      {256, 0xFF, "\x1b[0;5;97;47m"},  // all bits
      {8, 0x62, "\x1b[0;32;43m"},      // green on brown
  };
  for (const Row& row : rows) {
    TextScreen screen;
    FrameComposer composer = primed(screen, {}, row.colours);
    screen.setCell(1, 1, Cell{'A', row.attribute});
    EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[1;1H" + row.sgr + "A" + kEnd)
        << int{row.attribute} << " with " << row.colours << " colours";
  }
}

TEST(FrameComposer, SendsOnlyChangedCellsAndNothingWhenUnchanged) {
  TextScreen screen;
  FrameComposer composer = primed(screen);
  EXPECT_EQ(frame(composer, screen), "");
  screen.moveCursor(3, 10);
  screen.writeText("ab");
  screen.moveCursor(3, 20);
  screen.writeText("c");
  // Past eight unchanged blanks the cursor moves forward; it never repositions in full.
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[3;10Hab\x1b[8Cc" + kEnd);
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
  FrameComposer composer = primed(screen);
  // A short unchanged gap costs less written out again than a cursor move past it.
  screen.moveCursor(5, 1);
  screen.writeText("ONE TWO");
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[5;1HONE TWO" + kEnd);
  // Further along the same row the cursor moves forward; the next row begins with CR LF.
  screen.moveCursor(5, 79);
  screen.writeBytes("xyz");
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[71Cxy\r\nz" + kEnd);
  // Never a line feed from the window's bottom row: that would scroll it.
  screen.moveCursor(24, 79);
  screen.writeBytes("p");
  screen.moveCursor(25, 1);
  screen.writeBytes("q");
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[24;79Hp\x1b[25;1Hq" + kEnd);
}

TEST(FrameComposer, ClearGoesOutAsOneEraseInTheClearColours) {
  TextScreen screen;
  FrameComposer composer = primed(screen);
  screen.setColours(0, 3);
  screen.clearScreen();
  screen.writeText("Hi");
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[0;30;46m\x1b[25;80H\x1b[1J\x1b[1;1HHi" + kEnd);
}

TEST(FrameComposer, ScrollsShiftTheWindowAndKeepRow25) {
  TextScreen screen;
  screen.moveCursor(25, 1);
  screen.writeText("status");
  FrameComposer composer = primed(screen);
  screen.moveCursor(24, 1);
  screen.writeText("one");
  screen.newLine();
  screen.newLine();
  screen.writeText("two");
  // Two scrolls at once; "one" ends on row 22 and only "two" is new on row 24.
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[24;1H\n\n\x1b[22;1Hone\x1b[24;1Htwo" + kEnd);
}

TEST(FrameComposer, ClearThenScrollsEraseBeforeScrolling) {
  TextScreen screen;
  FrameComposer composer = primed(screen);
  screen.setColours(3, 0);
  screen.clearScreen();
  screen.moveCursor(24, 1);
  screen.newLine();
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[0;36;40m\x1b[25;80H\x1b[1J\x1b[24;1H\n" + kEnd);
}

TEST(FrameComposer, ManyScrollsRepaintTheWindowInstead) {
  TextScreen screen;
  FrameComposer composer = primed(screen);
  screen.moveCursor(24, 1);
  for (int i = 0; i < 30; ++i) screen.newLine();
  screen.writeText("x");
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[24;1Hx" + kEnd);
}

TEST(FrameComposer, WiderTerminalKeepsItsOwnColoursBesideTheGrid) {
  TextScreen screen;
  FrameComposer composer = primed(screen, {30, 100});
  screen.setColours(0, 3);
  screen.clearScreen();
  std::string cleared = frame(composer, screen);
  EXPECT_EQ(cleared.find("\x1b[1J"), std::string::npos);  // the erase would spill over
  EXPECT_EQ(cleared.find("\x1b[2J"), std::string::npos);
  screen.moveCursor(24, 1);
  screen.newLine();
  std::string scrolled = frame(composer, screen);
  EXPECT_EQ(scrolled.substr(0, kBegin.size() + 12), kBegin + "\x1b[0m\x1b[24;1H\n");
  // The row brought in is painted in the grid's colours, cell by cell.
  EXPECT_NE(scrolled.find("\n\x1b[0;30;46m" + std::string(80, ' ')), std::string::npos);
}

TEST(FrameComposer, ShowsAndHidesTheCursorAtTheGridCursor) {
  TextScreen screen;
  FrameComposer composer = primed(screen);
  screen.moveCursor(5, 10);
  screen.showCursor(true);
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[5;10H\x1b[?25h" + kEnd);
  screen.writeText("7");  // an echoed key: one glyph, the cursor follows by itself
  EXPECT_EQ(frame(composer, screen), kBegin + "7" + kEnd);
  screen.showCursor(false);
  EXPECT_EQ(frame(composer, screen), kBegin + "\x1b[?25l" + kEnd);
}

TEST(FrameComposer, BellsGoOutAsOneBel) {
  TextScreen screen;
  FrameComposer composer = primed(screen);
  screen.writeText("\a\a\a");
  EXPECT_EQ(frame(composer, screen), kBegin + "\a" + kEnd);
}

TEST(FrameComposer, TooSmallShowsANoticeUntilTheGridFits) {
  TextScreen screen;
  screen.writeText("grid text");
  FrameComposer composer(256);
  composer.reset({24, 80}, true);
  std::string notice = frame(composer, screen);
  EXPECT_EQ(
      notice,
      kBegin + "\x1b[0m\x1b[H\x1b[2JPlease make the window at least 80 columns by 25 rows." + kEnd);
  screen.writeText(" more");
  EXPECT_EQ(frame(composer, screen), "");  // keys still work; nothing is drawn
  composer.reset({10, 20}, false);
  EXPECT_EQ(frame(composer, screen),
            kBegin + "\x1b[0m\x1b[H\x1b[2JPlease make the wind\x1b[?25l" + kEnd);
  composer.reset({25, 80}, false);
  std::string repaint = frame(composer, screen);
  // A full repaint makes the text window the scroll region again.
  EXPECT_EQ(repaint.substr(0, kBegin.size() + 18), kBegin + "\x1b[0m\x1b[1;24r\x1b[H\x1b[2J");
  EXPECT_NE(repaint.find("grid text more"), std::string::npos);
}

}  // namespace
