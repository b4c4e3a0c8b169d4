/*
 * Drives a TextScreen through its public calls and checks cells, cursor and event counts against
 * results worked out here. The byte, tab and line-advance tests start on lettered(), where each
 * row has its own letter, so a stray write or a scroll shows as a difference from the expected
 * rows. Event checks need a ScreenCounts taken before the call under test, because eventsBetween
 * reports what happened between two of them. The number tests hold formatNumber to
 * formatNumberInFull, and the int form of writeNumber to the long double form.
 */
#include "console/text_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "console/runtime_error.h"
#include "support/run_time_error.h"

namespace {

using console::TextScreen;

// The case tables spell out 79, 80 and 81 as numbers, so they hold only while a row is 80 cells
// wide.
constexpr int columns = TextScreen::columns;
constexpr std::uint8_t marked = 0x1E;  // an attribute no cell has unless written with it

using test_support::errorCode;

// Element 0 is row 1, so a test reaches row r at index r - 1.
std::vector<std::string> codes(const TextScreen& screen) {
  std::vector<std::string> out;
  for (int row = 1; row <= TextScreen::rows; ++row) out.push_back(screen.rowCodes(row));
  return out;
}

// Each attribute comes back as one char of the row's string, so expected rows are built by
// repeating a number, as in std::string(80, 7), and not a digit character.
std::vector<std::string> attributes(const TextScreen& screen) {
  std::vector<std::string> out;
  for (int row = 1; row <= TextScreen::rows; ++row) out.push_back(screen.rowAttributes(row));
  return out;
}

// Rows 1..25 hold the letters A..Y in columns 1 to 79; column 80 stays blank, because
// writing there on rows 24 and 25 would scroll.
TextScreen lettered() {
  TextScreen screen;
  for (int row = 1; row <= TextScreen::rows; ++row) {
    // Each row needs its own move: 79 letters leave the cursor in column 80 of the same row, and
    // advancing a line from row 24 scrolls, so row 25 can be reached only by moveCursor.
    screen.moveCursor(static_cast<std::int16_t>(row), 1);
    // Row 5 gets 'A' + 4, the letter 'E', which the tab tests count on.
    screen.writeText(std::string(columns - 1, static_cast<char>('A' + row - 1)));
  }
  return screen;
}

std::string blankRow() { return std::string(columns, ' '); }

// Rows and columns count from 1. The checks are EXPECTs, so a wrong cursor does not end the
// calling test.
void expectCursor(const TextScreen& screen, int row, int column) {
  EXPECT_EQ(screen.cursorRow(), row);
  EXPECT_EQ(screen.cursorColumn(), column);
}

TEST(TextScreen, StartsBlankInLightGreyWithTheCursorMarkHidden) {
  TextScreen screen;
  EXPECT_EQ(codes(screen), std::vector<std::string>(TextScreen::rows, blankRow()));
  EXPECT_EQ(attributes(screen), std::vector<std::string>(TextScreen::rows, std::string(80, 7)));
  expectCursor(screen, 1, 1);
  EXPECT_EQ(screen.attribute(), 7);
  EXPECT_FALSE(screen.cursorShown());
}

// --- One byte -----------------------------------------------------------------------------

enum class Effect { moves, writes, clears, rings };

// One byte written on a lettered screen: where the cursor stood, where it must stand afterwards,
// and what may happen to the cells and the bell.
struct ByteCase {
  int byte;
  int row, column;        // cursor before
  int endRow, endColumn;  // cursor after
  Effect effect;
};

// GoogleTest finds PrintTo by argument lookup and uses it to name the case in a failure message,
// instead of dumping the struct's raw bytes.
void PrintTo(const ByteCase& c, std::ostream* out) {
  *out << "byte " << c.byte << " at " << c.row << "," << c.column;
}

class ByteRules : public testing::TestWithParam<ByteCase> {};

// The rows are saved before the write and changed only as the case's effect says. The whole screen
// is then compared, so a control code that also draws a cell fails here.
TEST_P(ByteRules, ControlCodesActAndAllOtherBytesAreCells) {
  const ByteCase& c = GetParam();
  TextScreen screen = lettered();
  // Taken after the letters are written, so the difference at the end belongs to the one byte
  // alone.
  const console::ScreenCounts before = screen.counts();
  std::vector<std::string> expected = codes(screen);
  screen.setAttribute(marked);
  screen.moveCursor(static_cast<std::int16_t>(c.row), static_cast<std::int16_t>(c.column));

  // Built from a count and a char, because byte 0 in a plain C string would end it and write
  // nothing.
  screen.writeText(std::string(1, static_cast<char>(c.byte)));

  switch (c.effect) {
    case Effect::writes:
      // The case counts from 1 and the vector from 0: a byte at 5,10 belongs in expected[4][9].
      expected[c.row - 1][c.column - 1] = static_cast<char>(c.byte);
      EXPECT_EQ(screen.cell(c.row, c.column).attribute, marked);
      break;
    case Effect::clears:
      // A clear blanks row 25 as well, unlike a scroll, which leaves that row as it was.
      expected.assign(TextScreen::rows, blankRow());
      break;
    // Neither effect may change a cell, so the saved rows stand as they are; the cursor and bell
    // checks below tell the two apart.
    case Effect::moves:
    case Effect::rings:
      break;
  }
  EXPECT_EQ(codes(screen), expected);
  const console::ScreenEvents events = console::eventsBetween(before, screen.counts());
  EXPECT_EQ(events.bells, c.effect == Effect::rings ? 1 : 0);
  // No case in either table may scroll. Line ends on rows 24 and 25 are therefore left to the
  // LineAdvance cases.
  EXPECT_EQ(events.scrolls, 0);
  expectCursor(screen, c.endRow, c.endColumn);
}

// The edges matter most here. Byte 28 moves right and wraps from 5,80 to 6,1, but stays put at
// 24,80 and 25,80. Byte 29 moves left, wraps from 5,1 back to 4,80 and stays at 1,1. Byte 30 stops
// at row 1. Byte 31 stops at row 24, and on row 25 it does not move at all. Bytes 10 and 13 both
// go to the start of the next row.
INSTANTIATE_TEST_SUITE_P(
    ControlCodes, ByteRules,
    testing::Values(
        ByteCase{7, 5, 10, 5, 10, Effect::rings}, ByteCase{10, 5, 10, 6, 1, Effect::moves},
        ByteCase{13, 5, 10, 6, 1, Effect::moves}, ByteCase{11, 5, 10, 1, 1, Effect::moves},
        ByteCase{12, 5, 10, 1, 1, Effect::clears}, ByteCase{28, 5, 10, 5, 11, Effect::moves},
        ByteCase{28, 5, 80, 6, 1, Effect::moves}, ByteCase{28, 23, 80, 24, 1, Effect::moves},
        ByteCase{28, 24, 80, 24, 80, Effect::moves}, ByteCase{28, 25, 80, 25, 80, Effect::moves},
        ByteCase{28, 25, 10, 25, 11, Effect::moves}, ByteCase{29, 5, 10, 5, 9, Effect::moves},
        ByteCase{29, 5, 1, 4, 80, Effect::moves}, ByteCase{29, 1, 1, 1, 1, Effect::moves},
        ByteCase{29, 25, 1, 24, 80, Effect::moves}, ByteCase{30, 5, 10, 4, 10, Effect::moves},
        ByteCase{30, 1, 10, 1, 10, Effect::moves}, ByteCase{30, 25, 3, 24, 3, Effect::moves},
        ByteCase{31, 5, 10, 6, 10, Effect::moves}, ByteCase{31, 23, 4, 24, 4, Effect::moves},
        ByteCase{31, 24, 10, 24, 10, Effect::moves}, ByteCase{31, 25, 10, 25, 10, Effect::moves}));

// The values sit beside the control codes: 6 and 8 around 7, 14 after 13, 27 before 28 and 32
// after 31. A control range one too wide would swallow one of them. Byte 9 is in neither table,
// since a tab writes several cells and has its own tests. The last case shows that a cell written
// in column 80 moves the cursor to the next row.
INSTANTIATE_TEST_SUITE_P(Glyphs, ByteRules,
                         testing::Values(ByteCase{0, 5, 10, 5, 11, Effect::writes},
                                         ByteCase{1, 5, 10, 5, 11, Effect::writes},
                                         ByteCase{6, 5, 10, 5, 11, Effect::writes},
                                         ByteCase{8, 5, 10, 5, 11, Effect::writes},
                                         ByteCase{14, 5, 10, 5, 11, Effect::writes},
                                         ByteCase{27, 5, 10, 5, 11, Effect::writes},
                                         ByteCase{32, 5, 10, 5, 11, Effect::writes},
                                         ByteCase{127, 5, 10, 5, 11, Effect::writes},
                                         ByteCase{255, 5, 10, 5, 11, Effect::writes},
                                         ByteCase{8, 5, 80, 6, 1, Effect::writes}));

// --- writeText's fit rule -------------------------------------------------------------------

struct FitCase {
  // The columns left on the row are 80 - column + 1, and a text longer than that starts on the
  // next row.
  int column;  // on row 5
  int length;
  int firstRow, firstColumn;  // where the first byte lands
  int endRow, endColumn;
};

void PrintTo(const FitCase& c, std::ostream* out) {
  *out << c.length << " bytes at column " << c.column;
}

class FitRule : public testing::TestWithParam<FitCase> {};

TEST_P(FitRule, TextThatDoesNotFitStartsOnTheNextRow) {
  const FitCase& c = GetParam();
  TextScreen screen;
  screen.moveCursor(5, static_cast<std::int16_t>(c.column));
  std::string text;
  // The letters run in order, so a text that starts a cell early or late, or drops a byte at a
  // row's end, does not match.
  for (int i = 0; i < c.length; ++i) text += static_cast<char>('a' + i % 26);

  screen.writeText(text);

  std::vector<std::string> expected(TextScreen::rows, blankRow());
  // Cells are numbered from 0 across the whole screen, so the text runs on from one row to the
  // next: 6,1 is cell 400, and 400 / 80 and 400 % 80 give row index 5 and column index 0.
  int cell = (c.firstRow - 1) * columns + (c.firstColumn - 1);
  for (char byte : text) {
    expected[cell / columns][cell % columns] = byte;
    ++cell;
  }
  EXPECT_EQ(codes(screen), expected);
  expectCursor(screen, c.endRow, c.endColumn);
}

// From column 71 ten columns are left, so 10 bytes stay on row 5 and 11 go to row 6. From column 1
// even 81 bytes move down, although they do not fit on row 6 either: 80 fill it and one lands on
// row 7, leaving the cursor at 7,2. With 200 bytes the rows take 80, 80 and 40, ending at 8,41. An
// empty text does not move the cursor, even in column 80.
INSTANTIATE_TEST_SUITE_P(Lengths, FitRule,
                         testing::Values(FitCase{1, 80, 5, 1, 6, 1}, FitCase{1, 81, 6, 1, 7, 2},
                                         FitCase{1, 200, 6, 1, 8, 41}, FitCase{80, 1, 5, 80, 6, 1},
                                         FitCase{80, 2, 6, 1, 6, 3}, FitCase{71, 10, 5, 71, 6, 1},
                                         FitCase{71, 11, 6, 1, 6, 12},
                                         FitCase{80, 0, 5, 80, 5, 80}));

// The fit rule measures bytes and not the cells they will fill. The text draws two cells, which
// would fit, yet its three bytes send it to row 6; the bell takes no cell, so 'b' follows 'a'
// directly.
TEST(FitRule, ControlCodesCountAsBytes) {
  TextScreen screen;
  screen.moveCursor(5, 79);
  screen.writeText("a\ab");  // three bytes, two columns left
  EXPECT_EQ(screen.rowCodes(5), blankRow());
  EXPECT_EQ(screen.rowCodes(6).substr(0, 3), "ab ");
  expectCursor(screen, 6, 3);
}

// The cursor wraps as soon as column 80 is written, so it is already at 6,1 when newLine moves it
// on to 7,1. Row 6 therefore stays blank.
TEST(FitRule, AFullRowEndsOnTheNextRowAndNewLineLeavesThatRowAlone) {
  TextScreen screen;
  screen.moveCursor(5, 1);
  screen.writeText(std::string(columns, 'x'));
  screen.newLine();
  EXPECT_EQ(screen.rowCodes(5), std::string(columns, 'x'));
  EXPECT_EQ(screen.rowCodes(6), blankRow());
  expectCursor(screen, 7, 1);
}

// Bytes written as one text act as the same bytes written one at a time, wherever in it a
// control code stands, for texts of every length up to a row and a half.
TEST(TextScreen, ATextActsAsItsBytesOneByOne) {
  // From column 3 there are 78 columns left, so the longer texts also cross into row 6.
  for (std::size_t length = 1; length <= 120; ++length) {
    // When control equals length no byte is replaced, which covers the plain text without a
    // control code.
    for (std::size_t control = 0; control <= length; ++control) {
      std::string text;
      for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('A' + i % 26);
      if (control < length) text[control] = '\x1c';  // the cursor one right
      TextScreen whole = lettered();
      TextScreen byByte = lettered();
      // Both screens must start with the same attribute and cursor, or the comparison would say
      // nothing about the two ways of writing.
      for (TextScreen* screen : {&whole, &byByte}) {
        screen->setAttribute(marked);
        screen->moveCursor(5, 3);
      }
      // writeBytes and not writeText: the fit rule would move a text of more than 78 bytes to row
      // 6, while single bytes start where the cursor is.
      whole.writeBytes(text);
      for (char byte : text) byByte.writeByte(static_cast<std::uint8_t>(byte));
      // An ASSERT ends the test at the first difference; the loops run through 7380 combinations,
      // and one fault could otherwise be reported thousands of times.
      ASSERT_EQ(codes(whole), codes(byByte)) << length << " bytes, control at " << control;
      for (int row = 1; row <= TextScreen::rows; ++row) {
        ASSERT_EQ(whole.rowAttributes(row), byByte.rowAttributes(row)) << length << ", " << control;
      }
      ASSERT_EQ(whole.cursorRow(), byByte.cursorRow());
      ASSERT_EQ(whole.cursorColumn(), byByte.cursorColumn());
    }
  }
}

// NULs must neither end the text nor be skipped. Three blanks and 70 NULs fill 73 cells, so the
// cursor stands in column 74 and 7 untouched blanks remain.
TEST(TextScreen, ALineOfNulsIsWrittenAsCells) {
  TextScreen screen;
  // Background 3 over foreground 0 gives 3 * 16 = 48, the attribute expected in the 73 written
  // cells.
  screen.setColours(0, 3);
  screen.moveCursor(3, 1);
  screen.writeText("   ");
  screen.writeText(std::string(70, '\0'));
  EXPECT_EQ(screen.rowCodes(3), "   " + std::string(70, '\0') + std::string(7, ' '));
  EXPECT_EQ(screen.rowAttributes(3).substr(0, 73), std::string(73, 48));
  expectCursor(screen, 3, 74);
}

// --- Line advance and scrolling ---------------------------------------------------------------

struct ScrollCase {
  // Read by PrintTo to label a failing case; the test itself does not use it.
  std::string name;
  int row, column;
  std::string text;  // written at the cursor; empty means newLine()
  bool scrolls;
  int zRow;  // where a written 'z' ends up (0: none)
};

void PrintTo(const ScrollCase& c, std::ostream* out) { *out << c.name; }

// Covers each way to leave a line: newLine(), the bytes 10 and 13, and a cell written in column
// 80.
class LineAdvance : public testing::TestWithParam<ScrollCase> {};

TEST_P(LineAdvance, ScrollsRowsOneTo24AndNeverTouchesRow25) {
  const ScrollCase& c = GetParam();
  TextScreen screen = lettered();
  const console::ScreenCounts before = screen.counts();
  std::vector<std::string> expected = codes(screen);
  std::vector<std::string> expectedAttributes = attributes(screen);
  // Set after the rows are saved, so the row a scroll brings in can be told by its attribute from
  // the rows that were there.
  screen.setAttribute(marked);
  screen.moveCursor(static_cast<std::int16_t>(c.row), static_cast<std::int16_t>(c.column));

  if (c.text.empty()) {
    screen.newLine();
  } else {
    screen.writeText(c.text);
  }

  if (c.scrolls) {
    // Removing row 1 moves all the others up, row 25 too. Inserting the new row at index 23 pushes
    // row 25 back to index 24, so only rows 1 to 24 have scrolled.
    expected.erase(expected.begin());
    expected.insert(expected.begin() + 23, blankRow());
    expectedAttributes.erase(expectedAttributes.begin());
    expectedAttributes.insert(expectedAttributes.begin() + 23, std::string(columns, marked));
  }
  // Applied after the shift, because zRow is the final place. A 'z' written on row 24 is carried
  // up to row 23 by the scroll it causes; one written on row 25 stays there.
  if (c.zRow != 0) {
    expected[c.zRow - 1][columns - 1] = 'z';
    expectedAttributes[c.zRow - 1][columns - 1] = static_cast<char>(marked);
  }
  EXPECT_EQ(codes(screen), expected);
  EXPECT_EQ(attributes(screen), expectedAttributes);
  EXPECT_EQ(console::eventsBetween(before, screen.counts()).scrolls, c.scrolls ? 1 : 0);
  // All the cases end here, also those that start on row 25: a line advance from row 25 scrolls
  // and puts the cursor on row 24.
  expectCursor(screen, 24, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, LineAdvance,
                         testing::Values(ScrollCase{"NewLineOnRow23", 23, 5, "", false, 0},
                                         ScrollCase{"NewLineOnRow24", 24, 5, "", true, 0},
                                         ScrollCase{"NewLineOnRow25", 25, 5, "", true, 0},
                                         ScrollCase{"LineFeedOnRow24", 24, 1, "\n", true, 0},
                                         ScrollCase{"ReturnOnRow25", 25, 1, "\r", true, 0},
                                         ScrollCase{"Column80OfRow23", 23, 80, "z", false, 23},
                                         ScrollCase{"Column80OfRow24", 24, 80, "z", true, 23},
                                         ScrollCase{"Column80OfRow25", 25, 80, "z", true, 25}));

// Moving to a new line does not blank the rest of the row it leaves or the row it enters.
TEST(LineAdvance, LeavesTheRowsItPassesAlone) {
  TextScreen screen = lettered();
  std::vector<std::string> before = codes(screen);
  screen.moveCursor(5, 40);
  screen.newLine();
  EXPECT_EQ(codes(screen), before);
  expectCursor(screen, 6, 1);
}

// --- Tabs -----------------------------------------------------------------------------------

struct TabCase {
  int column;
  // Blanks the tab must write, counted from the cursor's own cell.
  int spaces;
  int endRow, endColumn;
};

void PrintTo(const TabCase& c, std::ostream* out) { *out << "tab at column " << c.column; }

class Tabs : public testing::TestWithParam<TabCase> {};

// A tab writes real blanks in the current attribute and does not just move the cursor, which is
// why it starts on letters and checks the attributes too.
TEST_P(Tabs, WriteBlanksToTheNextStop) {
  const TabCase& c = GetParam();
  TextScreen screen = lettered();
  screen.setAttribute(marked);
  screen.moveCursor(5, static_cast<std::int16_t>(c.column));

  screen.writeText("\t");

  // Row 5 as lettered() leaves it: 79 letters 'E' and a blank in column 80.
  std::string codesRow(columns - 1, 'E');
  codesRow += ' ';
  std::string attributeRow(columns, 7);
  for (int i = 0; i < c.spaces; ++i) {
    codesRow[c.column - 1 + i] = ' ';
    attributeRow[c.column - 1 + i] = static_cast<char>(marked);
  }
  EXPECT_EQ(screen.rowCodes(5), codesRow);
  EXPECT_EQ(screen.rowAttributes(5), attributeRow);
  expectCursor(screen, c.endRow, c.endColumn);
}

// The stops are columns 9, 17 and so on up to 73. From column 2 the tab writes 7 blanks, columns 2
// to 8, and ends at 9. From 73 there is no further stop on the row, so it fills columns 73 to 80
// and wraps to 6,1.
INSTANTIATE_TEST_SUITE_P(Columns, Tabs,
                         testing::Values(TabCase{1, 8, 5, 9}, TabCase{9, 8, 5, 17},
                                         TabCase{2, 7, 5, 9}, TabCase{72, 1, 5, 73},
                                         TabCase{73, 8, 6, 1}, TabCase{75, 6, 6, 1},
                                         TabCase{80, 1, 6, 1}));

// --- Numbers --------------------------------------------------------------------------------

TEST(WriteNumber, SignPositionDigitsAndOneTrailingBlank) {
  struct Case {
    long double value;
    std::string text;
  };
  // A value that is not negative has a blank where the minus sign would be, and negative zero
  // reads as plain 0. 1e20 is larger than a 64-bit integer can hold and must still show every
  // digit.
  const Case cases[] = {
      {1, " 1 "},          {17, " 17 "},       {0, " 0 "},
      {-0.0L, " 0 "},      {-5, "-5 "},        {25, " 25 "},
      {-32768, "-32768 "}, {65535, " 65535 "}, {1e20L, " 100000000000000000000 "}};
  for (const Case& c : cases) {
    EXPECT_EQ(console::formatNumber(c.value), c.text) << static_cast<double>(c.value);
    TextScreen screen;
    screen.moveCursor(5, 1);
    screen.writeNumber(c.value);
    // One cell more than the text is compared, so anything written after the trailing blank is
    // noticed.
    EXPECT_EQ(screen.rowCodes(5).substr(0, c.text.size() + 1), c.text + " ");
    expectCursor(screen, 5, static_cast<int>(c.text.size()) + 1);
  }
}

// The quick way for whole numbers gives the C library's text byte for byte, and every
// other value still goes the general way: whole numbers near the quick way's limits and
// far beyond, fractions, tiny and huge exponents, both signs, random bit patterns.
TEST(WriteNumber, EveryValueReadsAsTheGeneralWayWritesIt) {
  // 18446744073709551615 is the largest unsigned 64-bit value and the entry after it is one more,
  // so a conversion through such an integer is tried on both sides of its limit.
  std::vector<long double> values = {0.0L, -0.0L, 0.5L, -0.5L, 1e17L, 1e18L - 1, 1e18L, 1e18L + 1,
                                     9.999999999999999e17L, 18446744073709551615.0L,
                                     18446744073709551616.0L, 1e19L, 1e300L, -1e300L, 1e-300L,
                                     std::numeric_limits<long double>::max(),
                                     std::numeric_limits<long double>::min(),
                                     std::numeric_limits<long double>::denorm_min(),
                                     std::numeric_limits<long double>::epsilon(), 1.0L / 3,
                                     -2.0L / 3, 0.1L, 123456.789L, 32767.5L, -32768.25L};
  // Around each power of ten the number of digits changes, so the values just below, at and just
  // above it are tried, with a reciprocal and a half added for the fractions.
  for (long double power = 1; power < 1e30L; power *= 10) {
    for (long double near : {power - 1, power, power + 1, -power, 1 / power, power + 0.5L}) {
      values.push_back(near);
    }
  }
  // The seed is fixed, so each run tries the same values and a failure can be repeated.
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    // The shift runs from 0 to 63, which gives whole numbers of all sizes and never reaches 64,
    // where shifting would be undefined.
    values.push_back(static_cast<long double>(bits >> (bits % 64)));
    values.push_back(-static_cast<long double>(bits % 100000));
    // Dividing by 64 is exact in binary, so these are true fractions with no rounding of their
    // own.
    values.push_back(static_cast<long double>(static_cast<double>(bits % 1000000) / 64));
    double any = 0;
    // Copying the bytes is the well-defined way to read the random bits as a double.
    std::memcpy(&any, &bits, sizeof any);
    // Infinities and NaNs are left out, since writeNumber raises an error for them, as a later
    // test shows.
    if (std::isfinite(any)) values.push_back(any);
  }
  for (long double value : values) {
    ASSERT_EQ(console::formatNumber(value), console::formatNumberInFull(value))
        << std::hexfloat << static_cast<double>(value);
  }
}

// A whole number given as an int shows as the same value does given in full.
TEST(WriteNumber, AnIntShowsAsTheSameValueDoes) {
  std::vector<int> values = {0, 1, -1, 9, 10, -10, 17, 99, 100, 32767, -32768, 65535, 1000000000,
                             std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
  std::mt19937 random(20240612);
  // The right shift keeps the sign and spreads the values over all sizes. It stops at 30, which
  // leaves -2 to 1; a shift by 31 would leave only 0 and -1.
  for (int i = 0; i < 2000; ++i) values.push_back(static_cast<int>(random()) >> (i % 31));
  for (int value : values) {
    TextScreen asInt;
    TextScreen inFull;
    // Eleven columns are left from here. 65535 needs 7 bytes with its blanks and stays on row 5,
    // while 1000000000 needs 12 and must start on row 6 in both forms.
    for (TextScreen* screen : {&asInt, &inFull}) screen->moveCursor(5, 70);  // the fit rule too
    asInt.writeNumber(value);
    inFull.writeNumber(static_cast<long double>(value));
    ASSERT_EQ(asInt.dump(), inFull.dump()) << value;
    ASSERT_EQ(asInt.cursorRow(), inFull.cursorRow()) << value;
    ASSERT_EQ(asInt.cursorColumn(), inFull.cursorColumn()) << value;
  }
}

TEST(WriteNumber, FollowsTheFitRule) {
  TextScreen screen;
  screen.moveCursor(5, 78);
  screen.writeNumber(17);  // four bytes, three columns left
  EXPECT_EQ(screen.rowCodes(5), blankRow());
  EXPECT_EQ(screen.rowCodes(6).substr(0, 4), " 17 ");
}

// The error has to come before any output: row 5 is still blank and the cursor has not moved.
TEST(WriteNumber, ANumberThatIsNotFiniteIsError6AndWritesNothing) {
  constexpr long double inf = std::numeric_limits<long double>::infinity();
  for (long double value : {inf, -inf, std::numeric_limits<long double>::quiet_NaN()}) {
    TextScreen screen;
    screen.moveCursor(5, 10);
    EXPECT_EQ(errorCode([&] { screen.writeNumber(value); }), console::err::numberOutOfRange);
    EXPECT_EQ(screen.rowCodes(5), blankRow());
    expectCursor(screen, 5, 10);
  }
}

// --- Argument checks ------------------------------------------------------------------------

struct MoveCase {
  // An empty value keeps the current coordinate, so from 5,10 the pair none,3 gives 5,3 and 7,none
  // gives 7,10.
  std::optional<std::int16_t> row, column;
  // 0 stands for a call that raises nothing.
  int code;
  int endRow, endColumn;
};

void PrintTo(const MoveCase& c, std::ostream* out) {
  *out << (c.row ? std::to_string(*c.row) : "-") << ","
       << (c.column ? std::to_string(*c.column) : "-");
}

class MoveCursor : public testing::TestWithParam<MoveCase> {};

TEST_P(MoveCursor, RejectsPositionsOffTheScreenAndChangesNothing) {
  const MoveCase& c = GetParam();
  TextScreen screen;
  // A start away from the edges, with row and column different, shows whether a rejected move
  // changed either of them.
  screen.moveCursor(5, 10);
  EXPECT_EQ(errorCode([&] { screen.moveCursor(c.row, c.column); }), c.code);
  expectCursor(screen, c.endRow, c.endColumn);
}

constexpr int argumentError = console::err::argumentOutOfRange;
constexpr auto none = std::nullopt;

// Both corners of the screen are accepted and one step beyond each edge is refused. A bad
// coordinate is refused even when the other is left out, and a good row given with a bad column is
// not applied.
INSTANTIATE_TEST_SUITE_P(
    Positions, MoveCursor,
    testing::Values(MoveCase{25, 80, 0, 25, 80}, MoveCase{1, 1, 0, 1, 1},
                    MoveCase{none, 3, 0, 5, 3}, MoveCase{7, none, 0, 7, 10},
                    MoveCase{none, none, 0, 5, 10}, MoveCase{0, 1, argumentError, 5, 10},
                    MoveCase{26, 1, argumentError, 5, 10}, MoveCase{1, 0, argumentError, 5, 10},
                    MoveCase{1, 81, argumentError, 5, 10}, MoveCase{-1, 1, argumentError, 5, 10},
                    MoveCase{-32768, 5, argumentError, 5, 10},
                    MoveCase{5, 32767, argumentError, 5, 10},
                    MoveCase{none, 0, argumentError, 5, 10}));

struct ColourCase {
  std::int16_t foreground, background;
  int code;
  int attribute;  // from 0xF5: blinking magenta on light grey
};

void PrintTo(const ColourCase& c, std::ostream* out) {
  *out << c.foreground << "," << c.background;
}

class SetColours : public testing::TestWithParam<ColourCase> {};

TEST_P(SetColours, BuildsTheAttributeAndChecksForegroundFirst) {
  const ColourCase& c = GetParam();
  TextScreen screen;
  // All parts of this attribute are non-zero, so a partly applied change can be seen.
  screen.setAttribute(0xF5);
  EXPECT_EQ(errorCode([&] { screen.setColours(c.foreground, c.background); }), c.code);
  EXPECT_EQ(screen.attribute(), c.attribute);
}

// The foreground's low four bits are kept, 16 in it sets the blink bit 0x80, and the background's
// low three bits go to bits 4 to 6. So 31,15 gives 0x0F + 0x80 + 0x70 = 255, and 15,8 gives 0x0F
// because 8 has no low bits. After a bad background the old one stays: 3,16 turns 0xF5 into 0x73,
// while 19,16 gives 0xF3, as 19 brings its own blink. 32,16 leaves 0xF5, which shows the
// foreground is checked first.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SetColours,
    testing::Values(ColourCase{0, 3, 0, 48}, ColourCase{3, 0, 0, 3}, ColourCase{31, 15, 0, 255},
                    ColourCase{16, 0, 0, 0x80}, ColourCase{15, 8, 0, 0x0F},
                    ColourCase{7, 15, 0, 0x77},
                    // A bad foreground changes nothing ...
                    ColourCase{32, 0, argumentError, 0xF5}, ColourCase{-1, 0, argumentError, 0xF5},
                    ColourCase{32, 16, argumentError, 0xF5},
                    // ... a bad background keeps the new foreground and clears the old blink.
                    ColourCase{3, 16, argumentError, 0x73}, ColourCase{3, -1, argumentError, 0x73},
                    ColourCase{19, 16, argumentError, 0xF3}));

TEST(CharString, MakesOneByteOrRaisesError5) {
  for (std::int16_t code : std::vector<std::int16_t>{0, 65, 179, 255}) {
    EXPECT_EQ(TextScreen::charString(code), std::string(1, static_cast<char>(code)));
  }
  for (std::int16_t code : std::vector<std::int16_t>{256, -1, 32767, -32768}) {
    // The string is dropped; only the error raised for a code outside 0 to 255 counts.
    EXPECT_EQ(errorCode([&] { TextScreen::charString(code); }), argumentError) << code;
  }
}

// --- Clearing, and the counts a presenter compares ---------------------------------------

TEST(ClearScreen, BlanksAll25RowsInTheCurrentAttributeAndHomesTheCursor) {
  TextScreen screen = lettered();
  screen.setColours(0, 3);
  // Starting in the last cell shows that the clear itself brings the cursor home.
  screen.moveCursor(25, 80);
  screen.clearScreen();
  EXPECT_EQ(codes(screen), std::vector<std::string>(TextScreen::rows, blankRow()));
  EXPECT_EQ(attributes(screen), std::vector<std::string>(TextScreen::rows, std::string(80, 48)));
  expectCursor(screen, 1, 1);
}

// What a presenter should learn from the act. The scrolls are those after the last clear, since
// earlier ones moved rows that the clear has wiped.
struct EventsCase {
  std::string name;
  std::function<void(TextScreen&)> act;
  bool cleared;
  int clearAttribute, scrolls, bells;
};

void PrintTo(const EventsCase& c, std::ostream* out) { *out << c.name; }

class Events : public testing::TestWithParam<EventsCase> {};

TEST_P(Events, CountClearsThenScrollsAndBellsAndReadingThemChangesNothing) {
  const EventsCase& c = GetParam();
  TextScreen screen;
  // From row 24 the newLine below scrolls, and it leaves the cursor at 24,1, so a case's own
  // newLine scrolls at once too.
  screen.moveCursor(24, 1);
  screen.writeText("\a");  // counts that do not start from 0
  screen.newLine();
  const console::ScreenCounts shown = screen.counts();

  c.act(screen);

  // Compared twice, as a presenter that shows the same screen again: the same events.
  for (int look = 0; look < 2; ++look) {
    console::ScreenEvents events = console::eventsBetween(shown, screen.counts());
    EXPECT_EQ(events.cleared, c.cleared);
    // The clear attribute has a meaning only when there was a clear, so it is not compared
    // otherwise.
    if (c.cleared) {
      EXPECT_EQ(events.clearAttribute, c.clearAttribute);
    }
    EXPECT_EQ(events.scrolls, c.scrolls);
    EXPECT_EQ(events.bells, c.bells);
  }
  console::ScreenEvents same = console::eventsBetween(screen.counts(), screen.counts());
  EXPECT_FALSE(same.cleared);
  EXPECT_EQ(same.scrolls, 0);
  EXPECT_EQ(same.bells, 0);
}

// The counts may run past 32 bits, so differences are taken modulo 2^32: bells go from 0xFFFFFFFF
// over 0 to 1, which is 2, and scrolls from 0xFFFFFFFE to 1, which is 3.
TEST(Events, CountsThatWrapStillCompare) {
  console::ScreenCounts shown;
  shown.bells = 0xFFFFFFFF;
  shown.scrolls = 0xFFFFFFFE;
  // Copying keeps the remaining counts equal, so no clear may be reported.
  console::ScreenCounts now = shown;
  now.bells = 1;
  now.scrolls = 1;
  console::ScreenEvents events = console::eventsBetween(shown, now);
  EXPECT_EQ(events.bells, 2);
  EXPECT_EQ(events.scrolls, 3);
  EXPECT_FALSE(events.cleared);
}

// In AClearResetsTheScrolls two scrolls come before the form feed and 0 are expected; the
// attribute is still the starting 7. The bytes of MovesAreNoEvents are left, up and home.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Events,
    testing::Values(EventsCase{"Nothing", [](TextScreen&) {}, false, 0, 0, 0},
                    EventsCase{"TwoScrolls",
                               [](TextScreen& s) {
                                 s.newLine();
                                 s.newLine();
                               },
                               false, 0, 2, 0},
                    EventsCase{"ScrollsAfterAClear",
                               [](TextScreen& s) {
                                 s.setColours(0, 3);
                                 s.clearScreen();
                                 // The clear put the cursor at 1,1, where newLine would only move
                                 // down a row and not scroll.
                                 s.moveCursor(24, 1);
                                 s.newLine();
                               },
                               true, 48, 1, 0},
                    EventsCase{"AClearResetsTheScrolls",
                               [](TextScreen& s) {
                                 s.newLine();
                                 s.newLine();
                                 s.writeText("\f");
                               },
                               true, 7, 0, 0},
                    EventsCase{"Bells", [](TextScreen& s) { s.writeText("\a\a"); }, false, 0, 0, 2},
                    EventsCase{"MovesAreNoEvents",
                               [](TextScreen& s) { s.writeText("\x1d\x1e\x0b"); }, false, 0, 0,
                               0}));

}  // namespace
