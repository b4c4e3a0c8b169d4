/*
 * Draws the browser's frames, title page and closing screen into the text screen, and holds the
 * any-key wait that follows them. Text goes in first and the frame over it, so the frame's
 * characters win where the two meet. Each screen's place is set before its drawing and so before
 * its wait. The quit sequence ends in endProgram, so control never goes back to its caller.
 */
#include "browser/furniture.h"

#include <array>
#include <cstring>
#include <string_view>

#include "browser/places.h"
#include "console/runtime_error.h"
#include "handbook/record_map.h"

namespace browser {

namespace {

// The codes of a frame's characters: each is a code page 437 character, so writing one
// can raise no error.
struct FrameStyle {
  std::uint8_t topLeft, topEdge, topRight, side, bottomLeft, bottomEdge, bottomRight;
};

constexpr FrameStyle doubleLine{201, 205, 187, 186, 200, 205, 188};
constexpr FrameStyle block{219, 223, 219, 219, 223, 223, 223};

void writeFrameChar(console::TextScreen& screen, std::uint8_t code, int times = 1) {
  // One-character texts, each under the fit rule, which a single character always meets.
  // While they all fit in the row, as every frame the browser draws does, the same cells
  // as one text of them all.
  const int room = console::TextScreen::columns - screen.cursorColumn() + 1;
  // From column 13 the room is 80 - 13 + 1 = 68, so an edge of 54 characters goes out as one text.
  // The test also keeps the memset within `run`, which has one slot per column.
  if (times > 1 && times <= room) {
    std::array<char, console::TextScreen::columns> run;
    std::memset(run.data(), code, static_cast<std::size_t>(times));
    screen.writeText({run.data(), static_cast<std::size_t>(times)});
    return;
  }
  for (int i = 0; i < times; ++i) screen.writeByte(code);
}

void drawFrame(console::TextScreen& screen, const BoxFrame& frame, const FrameStyle& style) {
  // The edge fills columns left + 1 to right + 1, between the corners. For the title frame that is
  // 65 - 12 + 1 = 54 characters in columns 13 to 66, with the right corner in column 67.
  const int edge = frame.right - frame.left + 1;
  screen.moveCursor(frame.top, frame.left);
  writeFrameChar(screen, style.topLeft);
  writeFrameChar(screen, style.topEdge, edge);
  writeFrameChar(screen, style.topRight);
  screen.newLine();
  for (int row = frame.top + 1; row <= frame.bottom - 1; ++row) {
    auto y = static_cast<std::int16_t>(row);
    screen.moveCursor(y, frame.left);
    writeFrameChar(screen, style.side);
    // The right side stands under the corner at right + 2, not at `right` itself.
    screen.moveCursor(y, static_cast<std::int16_t>(frame.right + 2));
    writeFrameChar(screen, style.side);
    screen.newLine();
  }
  screen.moveCursor(frame.bottom, frame.left);
  writeFrameChar(screen, style.bottomLeft);
  writeFrameChar(screen, style.bottomEdge, edge);
  writeFrameChar(screen, style.bottomRight);
  screen.newLine();
}

struct PlacedText {
  std::int16_t row, column;
  std::string_view text;
};

constexpr std::array<PlacedText, 5> closingLines = {{
    {9, 12, "THANK YOU FOR YOUR INTEREST! LET US HEAR FROM YOU!"},
    {11, 26, "CORVANE LEARNING NETWORK"},
    {12, 22, "TALMORE COLLEGE OF APPLIED STUDY"},
    {13, 26, "LOWER FENWICK, ZZ 00000"},
    {15, 24, "(555) 010-2000  1-800-555-0199"},
}};

constexpr BoxFrame titleFrame{3, 12, 22, 65};
// Rows 8 and 16 enclose the closing lines on rows 9 to 15; the right side falls in column 64.
constexpr BoxFrame closingFrame{8, 10, 16, 62};

}  // namespace

void setNormalColours(console::TextScreen& screen) {
  screen.setColours(normalForeground, normalBackground);
}

void setPromptColours(console::TextScreen& screen) {
  screen.setColours(promptForeground, promptBackground);
}

void drawDoubleBox(console::TextScreen& screen, const BoxFrame& frame) {
  drawFrame(screen, frame, doubleLine);
}

void drawBlockBox(console::TextScreen& screen, const BoxFrame& frame) {
  // Equal values are refused too: with top and bottom on one row, the bottom edge would overwrite
  // the top.
  if (frame.top >= frame.bottom || frame.left >= frame.right) {
    screen.writeText("ERROR -- LOWER ROW/COLUMN MUST BE LARGER THAN UPPER ROW/COLUMN.  RETRY.");
    screen.newLine();
    return;
  }
  if (frame.bottom > 24 || frame.right > 79) {
    screen.writeText("MAXIMUM BOX SIZE IS ROW 24, COLUMN 79.  PLEASE RETRY.");
    screen.newLine();
    screen.newLine();
    return;
  }
  drawFrame(screen, frame, block);
}

void waitForAnyKey(Browser& browser) {
  console::TextScreen& screen = browser.screen;
  screen.moveCursor(24, 26);
  setPromptColours(screen);
  screen.writeText("PRESS ANY KEY TO CONTINUE.");
  browser.keys.waitKey();
  // The normal colours return only after the key, so the prompt keeps its own for the whole wait;
  // an exception out of the wait leaves the prompt colours set.
  setNormalColours(screen);
}

void showTitlePage(Browser& browser) {
  console::TextScreen& screen = browser.screen;
  setPlace(browser, console::Whereabouts::titlePage());
  for (int n = 1; n <= handbook::titlePageRecords; ++n) {
    at(browser.errors, Place::titleRecord);
    browser.files.readRecord(handbookFileNumber, static_cast<std::int16_t>(n));
    at(browser.errors, Place::titleLine);
    // Record 1 lands on row 6. `recordText` is a view, so the read above has already changed what
    // it shows.
    screen.moveCursor(static_cast<std::int16_t>(5 + n), 7);
    screen.writeText(browser.state.recordText);
    screen.newLine();
  }
  at(browser.errors, Place::titleFrame);
  drawDoubleBox(screen, titleFrame);
  at(browser.errors, Place::titleWait);
  waitForAnyKey(browser);
}

void showClosingScreen(Browser& browser) {
  console::TextScreen& screen = browser.screen;
  setPlace(browser, console::Whereabouts::closing());
  at(browser.errors, Place::closingText);
  screen.clearScreen();
  for (const PlacedText& line : closingLines) {
    screen.moveCursor(line.row, line.column);
    screen.writeText(line.text);
    screen.newLine();
  }
  at(browser.errors, Place::closingFrame);
  drawBlockBox(screen, closingFrame);
}

// The handbook stays open until the key has come. Once it is closed and the cursor is home, the
// exception from endProgram unwinds to Session::run, which counts it as an orderly end.
void quitBrowser(Browser& browser) {
  showClosingScreen(browser);
  at(browser.errors, Place::closingWait);
  waitForAnyKey(browser);
  at(browser.errors, Place::closingFile);
  browser.files.closeRecordFile(handbookFileNumber);
  at(browser.errors, Place::closingCursor);
  browser.screen.moveCursor(1, 1);
  console::endProgram();
}

}  // namespace browser
