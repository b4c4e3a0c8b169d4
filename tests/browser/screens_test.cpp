// The browser's fixed screens, compared cell for cell with what they must show.

#include <gtest/gtest.h>

#include <string>

#include "browser/furniture.h"
#include "browser_fixture.h"

namespace {

using browser_test::BrowserTest;
using browser_test::Snapshot;

// The high four bits hold the background and the low four the foreground: 48 is 3 * 16 + 0, and 3
// is 0 * 16 + 3.
constexpr std::uint8_t normal = 48;  // black on cyan
constexpr std::uint8_t prompt = 3;   // cyan on black

// One expected stretch of a screen: text starting at (row, column) in one attribute.
struct Stretch {
  // Both count from 1, since Snapshot::text subtracts 1 from the column before it cuts the row.
  int row, column;
  std::string text;
  std::uint8_t attribute;
};

// Compares the characters as one string, then the attribute cell by cell, so the colour of blanks
// is checked too. A mismatch does not stop the loop, and the trace names the stretch it belongs
// to.
void expectStretches(const Snapshot& shot, const std::vector<Stretch>& stretches) {
  for (const Stretch& s : stretches) {
    SCOPED_TRACE("row " + std::to_string(s.row) + " column " + std::to_string(s.column));
    EXPECT_EQ(shot.text(s.row, s.column, s.text.size()), s.text);
    for (std::size_t i = 0; i < s.text.size(); ++i) {
      EXPECT_EQ(shot.attribute(s.row, s.column + static_cast<int>(i)), s.attribute)
          << "offset " << i;
    }
  }
}

std::string repeat(char code, int times) {
  return std::string(static_cast<std::size_t>(times), code);
}
// Codes such as 201 must stay single bytes: as UTF-8 sequences they would shift every later column
// of the string.
std::string glyph(int code) { return std::string(1, static_cast<char>(code)); }

const std::string anyKeyPrompt = "PRESS ANY KEY TO CONTINUE.";

TEST_F(BrowserTest, TitlePageFramesRecordsOneToSixteen) {
  browser_test::Records records;
  for (int n = 1; n <= 16; ++n) {
    // A record is exactly 70 bytes: 3 + 2 + 1 + 54 + 1 + 9. The letters change with n, so a record
    // on the wrong row fails, and each # stands where a side of the frame must cover it. The
    // leading SSS, an end marker inside a topic, must show here as plain characters.
    records[n] = "SSS" + std::string(2, static_cast<char>('a' + n)) + "#" +
                 repeat(static_cast<char>('A' + n), 54) + "#" + repeat('z', 9);
  }
  writeHandbook(records);
  // With no keys the session ends at its first wait, but the picture of the title page is taken
  // before that.
  run("");
  ASSERT_GE(keys.snapshots.size(), 1u);
  const Snapshot& title = keys.snapshots[0];
  std::vector<Stretch> expected = {
      {3, 12, glyph(201) + repeat(char(205), 54) + glyph(187), normal},
      {4, 12, glyph(186) + repeat(' ', 54) + glyph(186), normal},
      {5, 12, glyph(186) + repeat(' ', 54) + glyph(186), normal},
      {22, 12, glyph(200) + repeat(char(205), 54) + glyph(188), normal},
      {24, 26, anyKeyPrompt, prompt},
  };
  // Record n belongs on row 5 + n, so the sixteen fill rows 6 to 21, just above the lower edge.
  // Counted from column 7, index 5 falls on column 12 and index 60 on column 67, the two sides.
  for (int n = 1; n <= 16; ++n) {
    std::string shown = records[n];
    shown[5] = char(186);   // character 6 lies under the left side
    shown[60] = char(186);  // character 61 under the right side
    expected.push_back({5 + n, 7, shown, normal});
  }
  expectStretches(title, expected);
  EXPECT_EQ(title.row(1), repeat(' ', 80));
}

TEST_F(BrowserTest, GeneralMenuAfterItsOneRowScroll) {
  writeHandbook({});
  run(" 1");  // past the title page, then one digit typed
  ASSERT_GE(keys.snapshots.size(), 3u);
  const Snapshot& menu = keys.snapshots[2];  // after the digit was echoed
  // The prompt interrupts the top edge: its 38 characters and the digit take columns 20 to 58, so
  // the edge resumes at 59 with 8 codes before the corner at 67. Entry n stands on row 4 + n,
  // which puts 10 on row 14 and 17 on row 21.
  std::vector<Stretch> expected = {
      {1, 1, repeat(' ', 80), normal},
      {2, 10, glyph(201) + repeat(char(205), 9), normal},
      {2, 20, "PRESS <RETURN> ALONE TO QUIT. SELECT? 1", prompt},
      {2, 59, repeat(char(205), 8) + glyph(187), normal},
      {23, 10, glyph(200) + repeat(char(205), 56) + glyph(188), normal},
      {24, 1, repeat(' ', 80), normal},
      {5, 12, " 1 ", normal},
      {5, 17, "INTRODUCTION", normal},
      {14, 12, " 10 ", normal},
      {21, 12, " 17 ", normal},
      {21, 17, "TUITION AND FEES FOR 1990-91", normal},
  };
  for (int row = 3; row <= 22; ++row) {
    expected.push_back({row, 10, glyph(186), normal});
    expected.push_back({row, 67, glyph(186), normal});
  }
  expectStretches(menu, expected);
  EXPECT_EQ(menu.screen.cursorRow(), 2);
  EXPECT_EQ(menu.screen.cursorColumn(), 59);
}

TEST_F(BrowserTest, DegreeProgramsMenuAfterItsOneRowScroll) {
  writeHandbook({{199, "MMM"}});
  run(" 4\r ");  // topic 4 opens with the menu marker
  // The waits are the title page, the menu, the menu after the 4, the marker, and the
  // degree-programs menu, where the keys run out.
  ASSERT_EQ(keys.snapshots.size(), 5u);
  const Snapshot& menu = keys.snapshots[4];
  // Nothing is typed yet, so the prompt ends at column 57 and nine edge codes follow. Entry n
  // stands on row 6 + n; row 13, where a seventh would be, must be blank between the sides.
  std::vector<Stretch> expected = {
      {1, 1, repeat(' ', 80), normal},
      {2, 10, glyph(201) + repeat(char(205), 9), normal},
      {2, 20, "PRESS <RETURN> ALONE TO QUIT. SELECT? ", prompt},
      {2, 58, repeat(char(205), 9) + glyph(187), normal},
      {4, 18, "FOR MORE DETAILS ON A PROGRAM, PLEASE SELECT.", normal},
      {7, 12, " 1 ", normal},
      {7, 17, "GENERAL STUDIES", normal},
      {12, 12, " 6 ", normal},
      {12, 17, "BUSINESS ADMINISTRATION WITH MANAGEMENT OPTION", normal},
      {13, 11, repeat(' ', 56), normal},
      {23, 10, glyph(200) + repeat(char(205), 56) + glyph(188), normal},
      {24, 1, repeat(' ', 80), normal},
  };
  for (int row = 3; row <= 22; ++row) {
    expected.push_back({row, 10, glyph(186), normal});
    expected.push_back({row, 67, glyph(186), normal});
  }
  expectStretches(menu, expected);
  EXPECT_EQ(menu.screen.cursorRow(), 2);
  EXPECT_EQ(menu.screen.cursorColumn(), 58);
}

// The keys run out at the error screen, so the last snapshot shows it. 18 and 7 are one past the
// 17 topics and 6 programs. 32767 is still only a rejected choice, while 40000 in the place tests
// ends in run-time error 6.
TEST_F(BrowserTest, RejectedSelectionsShowTheErrorScreen) {
  struct Case {
    std::string keys;
    int errorColumn;
  };
  // The general-topics menu, and the degree-programs menu reached through topic 4.
  for (const Case& c : {Case{" 18\r", 20}, Case{" -1\r", 20}, Case{" 32767\r", 20},
                        Case{" 4\r 7\r", 25}, Case{" 4\r -3\r", 25}}) {
    SCOPED_TRACE(c.keys);
    // Topic 4 starts at record 199, so the marker there leads to the second menu with no text
    // before it.
    writeHandbook({{199, "MMM"}, {200, "SSS"}});
    keys.snapshots.clear();
    run(c.keys);
    ASSERT_FALSE(keys.snapshots.empty());
    const Snapshot& error = keys.snapshots.back();
    expectStretches(error, {{10, c.errorColumn, " ERROR -- PLEASE TRY AGAIN.", normal},
                            {24, 26, anyKeyPrompt, prompt},
                            {1, 1, repeat(' ', 80), normal},
                            {2, 1, repeat(' ', 80), normal}});
  }
}

TEST_F(BrowserTest, ClosingScreenInItsBlockFrame) {
  writeHandbook({});
  // The last blank answers the closing screen's prompt; without it the keys would run out there
  // and the end would not be orderly.
  EXPECT_EQ(run(" 0\r "), console::SessionEnd::orderly);
  ASSERT_GE(keys.snapshots.size(), 3u);
  const Snapshot& closing = keys.snapshots.back();
  std::vector<Stretch> expected = {
      {8, 10, glyph(219) + repeat(char(223), 53) + glyph(219), normal},
      {16, 10, repeat(char(223), 55), normal},
      {9, 12, "THANK YOU FOR YOUR INTEREST! LET US HEAR FROM YOU!", normal},
      {11, 26, "CORVANE LEARNING NETWORK", normal},
      {12, 22, "TALMORE COLLEGE OF APPLIED STUDY", normal},
      {13, 26, "LOWER FENWICK, ZZ 00000", normal},
      {15, 24, "(555) 010-2000  1-800-555-0199", normal},
      {24, 26, anyKeyPrompt, prompt},
  };
  for (int row = 9; row <= 15; ++row) {
    expected.push_back({row, 10, glyph(219), normal});
    expected.push_back({row, 64, glyph(219), normal});
  }
  expectStretches(closing, expected);
  // The screen stays as drawn; the cursor ends at the top-left in the normal colours.
  expectStretches(Snapshot{screen(), session->place()}, expected);
  EXPECT_EQ(screen().cursorRow(), 1);
  EXPECT_EQ(screen().cursorColumn(), 1);
  EXPECT_EQ(screen().attribute(), normal);
  EXPECT_EQ(session->openFiles(), 0u);
}

TEST(BoxFrames, DoubleFrameCoversColumnsLeftToRightPlusTwo) {
  console::TextScreen screen;
  browser::drawDoubleBox(screen, {3, 10, 5, 65});
  // The right side stands two columns past the given one: 65 puts it at 67, with 65 - 10 + 1 = 56
  // codes between the sides. The substring takes columns 10 to 67.
  EXPECT_EQ(screen.rowCodes(3).substr(9, 58), glyph(201) + repeat(char(205), 56) + glyph(187));
  EXPECT_EQ(screen.rowCodes(4).substr(9, 58), glyph(186) + repeat(' ', 56) + glyph(186));
  EXPECT_EQ(screen.rowCodes(5).substr(9, 58), glyph(200) + repeat(char(205), 56) + glyph(188));
  EXPECT_EQ(screen.cursorRow(), 6);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(BoxFrames, BlockFrameChecksDrawNothingAfterTheirMessage) {
  struct Case {
    browser::BoxFrame frame;
    std::string message;
    int rowAfter;
  };
  const std::string order =
      "ERROR -- LOWER ROW/COLUMN MUST BE LARGER THAN UPPER ROW/COLUMN.  RETRY.";
  const std::string size = "MAXIMUM BOX SIZE IS ROW 24, COLUMN 79.  PLEASE RETRY.";
  // Three frames break the order rule: equal rows, left beyond right, and all zeros. Two pass a
  // limit by one, with row 25 and column 80. The size message leaves the cursor one row lower than
  // the order message does.
  for (const Case& c : {Case{{8, 10, 8, 62}, order, 2}, Case{{8, 62, 16, 10}, order, 2},
                        Case{{0, 0, 0, 0}, order, 2}, Case{{8, 10, 25, 62}, size, 3},
                        Case{{8, 10, 16, 80}, size, 3}}) {
    SCOPED_TRACE(c.message);
    console::TextScreen screen;
    screen.clearScreen();
    browser::drawBlockBox(screen, c.frame);
    EXPECT_EQ(screen.rowCodes(1), c.message + repeat(' ', 80 - static_cast<int>(c.message.size())));
    EXPECT_EQ(screen.cursorRow(), c.rowAfter);
    for (int row = 2; row <= 25; ++row) EXPECT_EQ(screen.rowCodes(row), repeat(' ', 80));
  }
}

TEST(AnyKeyWait, LeavesNormalColours) {
  console::TextScreen s;
  console::ScriptedKeys frontEnd;
  console::Whereabouts place;
  console::Keyboard keys(frontEnd, s, place);
  handbook::OpenFileTable files;
  console::ErrorState errors;
  browser::Browser b{s, keys, files, errors, "unused", place};
  // These colours differ from the normal ones, so the check below fails if the wait leaves them
  // alone.
  s.setColours(14, 1);
  // An extended key must count as any key and be taken whole, leaving nothing queued.
  frontEnd.push(console::extendedKey(console::scan::f1));
  browser::waitForAnyKey(b);
  EXPECT_EQ(s.attribute(), normal);
  EXPECT_EQ(s.rowCodes(24).substr(25, 26), anyKeyPrompt);
  EXPECT_EQ(s.cell(24, 26).attribute, prompt);
  EXPECT_EQ(frontEnd.remaining(), 0u);
}

}  // namespace
