// The topic viewer and the main flow, on small handbooks made inside each test.

#include <gtest/gtest.h>

#include <string>

#include "browser_fixture.h"
#include "console/runtime_error.h"

namespace {

using browser_test::BrowserTest;
using browser_test::record;
using browser_test::Records;
using browser_test::Snapshot;

const std::string blankRow(80, ' ');
const std::string anyKeyPrompt = "PRESS ANY KEY TO CONTINUE.";

// A content line as the viewer shows it: three blanks, the 70 characters, then what the
// row held before (blank on a cleared screen).
std::string shown(const std::string& text) { return "   " + record(text) + std::string(7, ' '); }

std::string lineName(int n) { return "LINE " + std::to_string(n); }

// Topic 1 starts at record 119.
Records topicOne(const std::vector<std::string>& lines) {
  Records records;
  int number = 119;
  for (const std::string& line : lines) records[number++] = line;
  return records;
}

TEST_F(BrowserTest, PagesSplitAtPageMarkersAndEndAtTheEndMarker) {
  writeHandbook(topicOne({"FIRST PAGE", "PPP this text is never shown", "SECOND PAGE", "SSS"}));
  run(" 1\r  ");
  // Waits: title, '1', Enter, first page, second page, then the menu again.
  ASSERT_EQ(keys.snapshots.size(), 6u);
  const Snapshot& first = keys.snapshots[3];
  EXPECT_EQ(first.row(1), blankRow);
  EXPECT_EQ(first.row(2), shown("FIRST PAGE"));
  EXPECT_EQ(first.row(3), blankRow);
  EXPECT_EQ(first.text(24, 26, anyKeyPrompt.size()), anyKeyPrompt);
  const Snapshot& second = keys.snapshots[4];
  EXPECT_EQ(second.row(2), shown("SECOND PAGE"));
  EXPECT_EQ(second.row(3), blankRow);
  EXPECT_EQ(keys.snapshots[5].text(5, 17, 12), "INTRODUCTION");
}

TEST_F(BrowserTest, PageLengthDecidesWhatStaysInSight) {
  struct Case {
    int lines;
    int firstRow;      // where the first line still seen stands
    int firstVisible;  // which line that is
  };
  for (const Case& c : {Case{22, 2, 1}, Case{23, 1, 1}, Case{30, 1, 8}}) {
    SCOPED_TRACE(c.lines);
    std::vector<std::string> lines;
    for (int n = 1; n <= c.lines; ++n) lines.push_back(lineName(n));
    lines.push_back("SSS");
    writeHandbook(topicOne(lines));
    keys.snapshots.clear();
    run(" 1\r");
    const Snapshot& end = keys.snapshots.back();
    for (int row = c.firstRow, n = c.firstVisible; row <= 23; ++row, ++n) {
      EXPECT_EQ(end.row(row), shown(lineName(n))) << "row " << row;
    }
    EXPECT_EQ(end.text(24, 1, 25), std::string(25, ' '));
    EXPECT_EQ(end.text(24, 26, anyKeyPrompt.size()), anyKeyPrompt);
  }
}

TEST_F(BrowserTest, OnlyExactCapitalMarkersSteer) {
  const std::vector<std::string> near = {
      "mmm lower case", "MM  two letters", " MMM leading blank", "PP", "sss", "SS S"};
  std::vector<std::string> lines = near;
  lines.push_back("SSS");
  writeHandbook(topicOne(lines));
  run(" 1\r");
  const Snapshot& end = keys.snapshots.back();
  for (std::size_t i = 0; i < near.size(); ++i) {
    EXPECT_EQ(end.row(static_cast<int>(i) + 2), shown(near[i]));
  }
}

TEST_F(BrowserTest, AnEmptyTextShowsOnlyThePrompt) {
  writeHandbook(topicOne({"SSS"}));
  run(" 1\r");
  const Snapshot& end = keys.snapshots.back();
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(end.row(row), blankRow) << row;
  EXPECT_EQ(end.text(24, 26, anyKeyPrompt.size()), anyKeyPrompt);
}

TEST_F(BrowserTest, ContentLinesGoOutByteForByte) {
  // A tab and a cursor-home act as the screen's rules say; NUL and ESC show as cells.
  std::string text = std::string("A\0B\x1b[2J", 7) + "C";
  writeHandbook(topicOne({text, std::string("X\tY"), "SSS"}));
  run(" 1\r");
  const Snapshot& end = keys.snapshots.back();
  EXPECT_EQ(end.row(2), shown(text));
  EXPECT_EQ(end.text(3, 1, 9), "   X    Y");  // the tab runs to column 9
}

// Topic 4 (record 199 on) holds the menu marker; program 1 starts at record 765.
Records withProgramMenu() {
  return {{199, "BEFORE THE MENU"},      {200, "MMM"}, {201, "AFTER THE MENU"}, {202, "SSS"},
          {765, "GENERAL STUDIES TEXT"}, {766, "SSS"}};
}

TEST_F(BrowserTest, MenuMarkerLeadsIntoAProgramAndBackToTheGeneralMenu) {
  writeHandbook(withProgramMenu());
  EXPECT_EQ(run(" 4\r 1\r "), console::SessionEnd::inputEnded);
  // title, '4', Enter, marker wait, degree menu '1', Enter, program end, general menu.
  ASSERT_EQ(keys.snapshots.size(), 8u);
  const Snapshot& marker = keys.snapshots[3];
  EXPECT_EQ(marker.row(2), shown("BEFORE THE MENU"));
  EXPECT_EQ(marker.text(24, 26, anyKeyPrompt.size()), anyKeyPrompt);

  const Snapshot& menu = keys.snapshots[4];
  EXPECT_EQ(menu.text(4, 18, 45), "FOR MORE DETAILS ON A PROGRAM, PLEASE SELECT.");
  EXPECT_EQ(menu.text(7, 12, 20), " 1   GENERAL STUDIES");
  EXPECT_EQ(menu.text(12, 12, 51), " 6   BUSINESS ADMINISTRATION WITH MANAGEMENT OPTION");
  EXPECT_EQ(menu.text(2, 20, 38), "PRESS <RETURN> ALONE TO QUIT. SELECT? ");
  EXPECT_EQ(menu.row(13).substr(9, 58), "\xba" + std::string(56, ' ') + "\xba");

  EXPECT_EQ(keys.snapshots[6].row(2), shown("GENERAL STUDIES TEXT"));
  EXPECT_EQ(keys.snapshots[7].text(5, 17, 12), "INTRODUCTION");
}

TEST_F(BrowserTest, LeavingTheProgramMenuResumesOverItsPicture) {
  writeHandbook(withProgramMenu());
  run(" 4\r 0\r");
  const Snapshot& end = keys.snapshots.back();
  // The input's line end left the cursor on row 3; the menu picture is not cleared.
  EXPECT_EQ(end.text(2, 20, 39), "PRESS <RETURN> ALONE TO QUIT. SELECT? 0");
  EXPECT_EQ(end.text(3, 1, 73), "   " + record("AFTER THE MENU"));
  EXPECT_EQ(end.text(4, 18, 45), "FOR MORE DETAILS ON A PROGRAM, PLEASE SELECT.");
}

TEST_F(BrowserTest, SelectionsRoundHalvesToEven) {
  struct Case {
    std::string typed;
    std::string firstLine;
  };
  Records records;
  records[119] = "TOPIC ONE";
  records[120] = "SSS";
  records[136] = "TOPIC TWO";
  records[137] = "SSS";
  records[598] = "TOPIC SEVENTEEN";
  records[599] = "SSS";
  for (const Case& c :
       {Case{"2.5", "TOPIC TWO"}, Case{"1.5", "TOPIC TWO"}, Case{"2abc", "TOPIC TWO"},
        Case{"17", "TOPIC SEVENTEEN"}, Case{"&H11", "TOPIC SEVENTEEN"}, Case{"  1", "TOPIC ONE"}}) {
    SCOPED_TRACE(c.typed);
    writeHandbook(records);
    keys.snapshots.clear();
    run(" " + c.typed + "\r");
    const Snapshot& end = keys.snapshots.back();
    EXPECT_EQ(end.text(2, 1, 73), "   " + record(c.firstLine));
  }
}

TEST_F(BrowserTest, QuittingLeadsToTheClosingScreen) {
  for (std::string typed : {"0", "", "abc", "0.5", "-0.4"}) {
    SCOPED_TRACE(typed);
    writeHandbook({});
    keys.snapshots.clear();
    EXPECT_EQ(run(" " + typed + "\r "), console::SessionEnd::orderly);
    EXPECT_EQ(screen().rowCodes(11).substr(25, 24), "CORVANE LEARNING NETWORK");
    EXPECT_EQ(screen().cursorRow(), 1);
    EXPECT_EQ(session->openFiles(), 0u);
  }
}

TEST_F(BrowserTest, ASelectionBeyondSixteenBitsEndsWithErrorSix) {
  for (std::string typed : {"40000", "32768", "32767.5", "-32769", "1E10"}) {
    SCOPED_TRACE(typed);
    writeHandbook({});
    keys.snapshots.clear();
    EXPECT_EQ(run(" " + typed + "\r"), console::SessionEnd::runTimeError);
    // The input's line end put the cursor on row 3; the report's line advance moves it on.
    const std::string report = "Error 6  at pgm-ctr: 34 ";
    EXPECT_EQ(screen().rowCodes(4).substr(0, report.size()), report);
    EXPECT_EQ(screen().cell(4, 1).attribute, 7);
    EXPECT_EQ(screen().cursorRow(), 4);
    EXPECT_EQ(screen().cursorColumn(), static_cast<int>(report.size()) + 1);
    EXPECT_EQ(session->openFiles(), 0u);
  }
}

TEST_F(BrowserTest, ATextWithoutEndMarkerRunsOnToErrorSixtyThree) {
  writeHandbook({{598, "NO END MARKER FOLLOWS"}});
  EXPECT_EQ(run(" 17\r"), console::SessionEnd::runTimeError);
  // Records up to 32767 went by as NUL lines; then record -32768 was refused.
  // The last line's end and then the report's own line advance each scrolled once.
  EXPECT_EQ(screen().rowCodes(22), "   " + std::string(70, '\0') + std::string(7, ' '));
  EXPECT_EQ(screen().rowCodes(23), std::string(80, ' '));
  const std::string report = "Error 63  at pgm-ctr: 50 ";
  EXPECT_EQ(screen().rowCodes(24).substr(0, report.size()), report);
  EXPECT_EQ(keys.snapshots.size(), 4u);  // no wait after the Enter
}

TEST_F(BrowserTest, AMissingHandbookIsCreatedEmptyWhereAskedFor) {
  ASSERT_FALSE(std::filesystem::exists(dir_ / "HBFILE.RND"));
  run(" 1\r", handbook::IfMissing::create);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "HBFILE.RND"));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "HBFILE.RND"), 0u);
  const Snapshot& title = keys.snapshots[0];
  EXPECT_EQ(title.text(6, 7, 5), std::string(5, '\0'));
  EXPECT_EQ(title.text(6, 13, 54), std::string(54, '\0'));
}

}  // namespace
