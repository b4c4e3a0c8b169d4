/*
 * Pins down how a run-time error appears on the screen and how a fault waits in an ErrorState
 * until it is taken. The screen tests start from a picture with a different letter in each of rows
 * 1 to 24, so a row that moved or was overwritten gives itself away. The state tests need no
 * screen: recordFault stores a code, and takeReportedCode or pollBreak hands it out and leaves 0
 * behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "console/runtime_error.h"
#include "console/text_screen.h"

namespace {

using console::TextScreen;

// A screen whose rows 1 to 24 hold a letter each in column 1, in the normal colours.
TextScreen screenWithRowLetters() {
  TextScreen screen;
  // Foreground 0 on background 3 packs into attribute 3 * 16 + 0 = 48. It has to be set before the
  // clear, which fills the blank cells with it.
  screen.setColours(0, 3);
  screen.clearScreen();
  for (int row = 1; row <= 24; ++row) {
    screen.moveCursor(static_cast<std::int16_t>(row), 1);
    screen.writeText(std::string(1, static_cast<char>('a' + row - 1)));
  }
  return screen;
}

TEST(ErrorReport, StartsAtColumn1OfTheNextRowInLightGrey) {
  TextScreen screen = screenWithRowLetters();
  screen.moveCursor(10, 30);

  console::writeErrorReport(screen, console::err::numberOutOfRange, 123);

  // The report is 25 characters long with its trailing blank, so the cursor must end in column 26.
  const std::string report = "Error 6  at pgm-ctr: 123 ";
  EXPECT_EQ(screen.rowCodes(11), report + std::string(80 - report.size(), ' '));
  EXPECT_EQ(screen.rowAttributes(11).substr(0, report.size()), std::string(report.size(), 7));
  EXPECT_EQ(screen.cell(11, 26).attribute, 48);  // past the report nothing changed
  EXPECT_EQ(screen.rowCodes(10)[0], 'j');        // the row left keeps its cells
  EXPECT_EQ(screen.cursorRow(), 11);
  EXPECT_EQ(screen.cursorColumn(), 26);
  EXPECT_EQ(screen.attribute(), 7);
}

TEST(ErrorReport, ScrollsWhenTheCursorIsOnRow24) {
  TextScreen screen = screenWithRowLetters();
  screen.moveCursor(24, 5);

  console::writeErrorReport(screen, console::err::fileNotFound, 7);

  // One scroll moves each letter up a row: 'b' from row 2 to row 1, 'x' from row 24 to row 23.
  EXPECT_EQ(screen.rowCodes(1)[0], 'b');
  EXPECT_EQ(screen.rowCodes(23)[0], 'x');
  const std::string report = "Error 53  at pgm-ctr: 7 ";
  EXPECT_EQ(screen.rowCodes(24), report + std::string(80 - report.size(), ' '));
  EXPECT_EQ(screen.rowAttributes(24), std::string(80, 7));  // scrolled in, then written, in 7
  EXPECT_EQ(screen.cursorRow(), 24);
}

TEST(ErrorReport, APendingFaultOverridesTheGivenCodeAndIsTaken) {
  console::ErrorState errors;
  errors.recordFault(console::err::numberOutOfRange);
  EXPECT_EQ(errors.takeReportedCode(console::err::argumentOutOfRange),
            console::err::numberOutOfRange);
  EXPECT_EQ(errors.pendingFault(), 0);
  EXPECT_EQ(errors.takeReportedCode(console::err::argumentOutOfRange),
            console::err::argumentOutOfRange);
}

TEST(ErrorReport, PollBreakRaisesOnlyAPendingFaultAndTheFirstWins) {
  console::ErrorState errors;
  EXPECT_NO_THROW(errors.pollBreak());

  errors.recordFault(console::err::divisionByZero);
  // The slot holds a single code, so this second fault is dropped while the first is pending.
  errors.recordFault(console::err::numberOutOfRange);
  EXPECT_EQ(errors.pendingFault(), console::err::divisionByZero);
  // Caught by hand because EXPECT_THROW would check the type but not the code.
  try {
    errors.pollBreak();
    ADD_FAILURE() << "pollBreak returned with a fault pending";
  } catch (const console::RunTimeError& error) {
    EXPECT_EQ(error.code(), console::err::divisionByZero);
  }
  EXPECT_EQ(errors.pendingFault(), 0);
  EXPECT_NO_THROW(errors.pollBreak());
}

TEST(ErrorReport, EachStateKeepsItsOwnPlaceAndFault) {
  console::ErrorState first;
  console::ErrorState second;
  first.markPlace(34);
  first.recordFault(console::err::numberOutOfRange);
  second.markPlace(50);
  EXPECT_EQ(first.place(), 34);
  EXPECT_EQ(second.place(), 50);
  EXPECT_EQ(second.pendingFault(), 0);
  EXPECT_NO_THROW(second.pollBreak());
  EXPECT_THROW(first.pollBreak(), console::RunTimeError);
}

}  // namespace
