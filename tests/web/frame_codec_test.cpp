// Frames as the page applies them: after every step of a session-like sequence the page's
// grid and cursor are the screen's, in few bytes; malformed frames change nothing. The
// same sequence, its frames (compressed too) and the pages they make are the golden frames
// (tests/web/golden_frames.txt) that the page's own decoder is held to under node.

#include "web/frame_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "web/frame_deflate.h"

namespace {

using console::TextScreen;
using console::Whereabouts;
using Menu = Whereabouts::Menu;

// SOURCE_DIR must be a string literal, since it is joined to the path when the file is compiled.
// The file read is therefore the one in the source tree, not a copy beside the binary.
const std::string goldenFrames = SOURCE_DIR "/tests/web/golden_frames.txt";

// Compares cell by cell and leaves at the first difference, since a failed ASSERT returns from
// this function only; the calling test goes on.
void expectSame(const TextScreen& screen, const web::PageScreen& page, const std::string& step) {
  SCOPED_TRACE(step);
  for (int row = 1; row <= TextScreen::rows; ++row) {
    for (int column = 1; column <= TextScreen::columns; ++column) {
      ASSERT_EQ(page.cell(row, column), screen.cell(row, column))
          << step << ": row " << row << ", column " << column;
    }
  }
  // On the page a hidden cursor is row 0, wherever the screen keeps its own. Its column means
  // nothing then, so it is compared only while the cursor is shown.
  EXPECT_EQ(page.cursorRow, screen.cursorShown() ? screen.cursorRow() : 0) << step;
  if (screen.cursorShown()) {
    EXPECT_EQ(page.cursorColumn, screen.cursorColumn()) << step;
  }
}

// Sends frames as the session's front end does: each from the screen and place sent before.
struct Sender {
  // Empty until the first send, and again after a reset; the next frame then has nothing to build
  // on and carries every cell.
  std::optional<web::Sent> shown;
  std::string send(const TextScreen& now, const Whereabouts& place = {}) {
    // Encode before shown is replaced: the other way round the screen would be compared with
    // itself and no change would ever go out. An empty message replaces shown as well.
    std::string message = web::encodeFrame(shown ? &*shown : nullptr, now, place);
    shown = web::Sent{now, place};
    return message;
  }
};

// Rows and columns count from 1. The text takes the colours set last and leaves the cursor after
// its last code, which the steps that echo keys rely on.
void writeAt(TextScreen& screen, int row, int column, std::string_view text) {
  screen.moveCursor(static_cast<std::int16_t>(row), static_cast<std::int16_t>(column));
  screen.writeBytes(text);
}

// Steps build on one another: each changes the screen the step before left, with its colours and
// cursor. A step put in, taken out or moved can alter the frames and byte limits of later ones,
// and the golden file with them.
struct Step {
  std::string name;
  std::function<void(TextScreen&)> change;
  // An upper limit, not the exact size, except for 0, which demands an empty message.
  std::size_t mostBytes;  // of the frame's message; a run costs 3 or 4 bytes and its codes
  std::optional<Whereabouts> place = std::nullopt;  // where the student is now; none: as before
};

// A menu of three entries, drawn as the browser draws one, and its place.
void drawMenu(TextScreen& s) {
  s.setColours(0, 3);
  s.clearScreen();
  writeAt(s, 5, 12, " 1  INTRODUCTION");
  writeAt(s, 6, 12, " 2  EXAMINATIONS IN <B>");
  writeAt(s, 7, 12, " 3  EXAMINATIONS");
}
// The third title is also the start of the second, so its codes stand on the grid twice, in rows 6
// and 7.
const Whereabouts threeEntries = Whereabouts::menuOf(
    Menu::generalTopics, {{1, "INTRODUCTION"}, {2, "EXAMINATIONS IN <B>"}, {3, "EXAMINATIONS"}});

// Built once and shared by the test that follows the page and by the golden file, so both run the
// same steps in the same order.
const std::vector<Step>& sessionSteps() {
  static const std::vector<Step> steps = {
      {"the first frame: every cell",
       [](TextScreen& s) {
         s.setColours(0, 3);
         s.clearScreen();
         for (int row = 2; row <= 20; ++row)
           writeAt(s, row, 10, "\xC9\xCD\xCD  A LINE OF TEXT  \xBA");
         // A run holds one attribute, so this prompt in other colours splits the cells around it
         // into separate runs. The limit of 2000 codes leaves room for 40 runs of four bytes each.
         s.setColours(3, 0);
         writeAt(s, 24, 26, "PRESS ANY KEY TO CONTINUE.");
       },
       4 + 2000 + 4 * 40},
      {"nothing changed", [](TextScreen&) {}, 0},
      {"one echoed key with the cursor shown, which stands after it",
       [](TextScreen& s) {
         // The cursor ends at column 59, just after the key. A frame can then say that the cursor
         // follows the last run, which leaves two bytes of head instead of four; the run is three
         // bytes and one code.
         s.showCursor(true);
         writeAt(s, 1, 58, "7");
       },
       2 + 4},
      {"a second key after it: one byte, its code", [](TextScreen& s) { s.writeBytes("5"); }, 1},
      {"a key in other colours than the cell before it: a frame",
       [](TextScreen& s) {
         // A key sent as its bare code takes the attribute of the cell before it, so a change of
         // colours needs a frame with a run of its own.
         s.setColours(14, 1);
         s.writeBytes("6");
       },
       2 + 4},
      {"the cursor alone", [](TextScreen& s) { s.moveCursor(3, 3); }, 4},
      {"the cursor hidden", [](TextScreen& s) { s.showCursor(false); }, 4},
      {"the hidden cursor moved: nothing to show", [](TextScreen& s) { s.moveCursor(9, 9); }, 0},
      {"cells apart in one attribute, and a gap too long to write through",
       [](TextScreen& s) {
         s.setColours(0, 3);
         // Counted from 0 this is cell 320. A skip above 127 takes two bytes, so the run costs
         // four bytes and its four codes.
         writeAt(s, 5, 1, "X");
         writeAt(s, 5, 4, "Y");
         // 35 cells lie between Y and Z. Writing through them would cost 35 codes, while a new run
         // costs three bytes and the code of Z.
         writeAt(s, 5, 40, "Z");
       },
       4 + (4 + 4) + (3 + 1)},  // X and Y in one run: the two cells between are written through
      {"a clear, then a little text",
       [](TextScreen& s) {
         s.setColours(0, 3);
         // The head grows from four bytes to five, as a clear carries its attribute. The text
         // starts at cell 83, a skip of one byte, so its run costs three bytes and six codes.
         s.clearScreen();
         writeAt(s, 2, 4, "A PAGE");
       },
       5 + 3 + 6},
      {"a full page of text",
       [](TextScreen& s) {
         // Row 25 is left alone: the next steps scroll, and only rows 1 to 24 move.
         for (int row = 1; row <= 24; ++row) writeAt(s, row, 1, "   LINE " + std::to_string(row));
       },
       4 + 24 * 16},
      {"a scroll by one line",
       [](TextScreen& s) {
         s.moveCursor(24, 1);
         // A new line on row 24 moves the window up by one. The frame sends the scroll and only
         // the new row: six bytes of head, then four for a run that skips 1840 cells, then 15
         // codes, which makes the limit of 25.
         s.newLine();
         s.writeBytes("   THE NEW LINE");
       },
       7 + 3 + 15},
      {"a scroll by more than the window",
       [](TextScreen& s) {
         // Thirty new lines push out everything the 24 rows held, so no earlier row is left to
         // move. A frame may not scroll by the whole window either (see malformedFrames), so the
         // limit allows for the cells themselves.
         for (int line = 0; line < 30; ++line) {
           s.writeBytes("ROLL");
           s.newLine();
         }
       },
       4 + 24 * 80 + 24 * 4},
      {"row 25, which never scrolls, in a blinking colour",
       [](TextScreen& s) {
         s.setColours(31, 1);
         // Row 25 begins at cell 1920, a skip of two bytes, so the run costs four bytes and five
         // codes.
         writeAt(s, 25, 1, "BLINK");
       },
       4 + 4 + 5},
      {"a bell",
       [](TextScreen& s) {
         s.moveCursor(10, 10);
         // The cursor is still hidden, so moving it shows nothing: the bell alone makes this
         // frame, with no run in it.
         s.writeByte(7);
       },
       4},
      {"the last cell, code 255, and code 0",
       [](TextScreen& s) {
         // The two ends of the grid and of the code range. The first cell needs no skip and costs
         // four bytes in all; the last lies 1998 cells further on, so its skip takes two bytes and
         // it costs five.
         s.setCell(25, 80, {255, 0x1E});
         s.setCell(1, 1, {0, 0x07});
       },
       4 + 4 + 5},
      // The places: each told once, with the frame of the screen that shows it.
      {"a menu, its entries' titles where they stand on the grid", drawMenu,
       5 + 3 + 3 * (4 + 26) + 3 + 3 * 3 + 2, threeEntries},
      {"the same menu, with a number typed: no place",
       [](TextScreen& s) { writeAt(s, 2, 20, "2"); }, 4 + 4, threeEntries},
      {"the error screen of a choice out of range",
       [](TextScreen& s) {
         s.clearScreen();
         writeAt(s, 10, 20, " ERROR -- PLEASE TRY AGAIN.");
       },
       5 + 4 + 27 + 1, Whereabouts::choiceErrorIn(Menu::generalTopics)},
      {"a topic's first page, whose title stands on the grid",
       [](TextScreen& s) {
         s.clearScreen();
         writeAt(s, 2, 25, "INTRODUCTION");
       },
       5 + 4 + 12 + 5, Whereabouts::reading(Menu::generalTopics, 1, "INTRODUCTION", 1)},
      {"its second page: the reading continues, in two bytes",
       [](TextScreen& s) {
         // The clear takes the title off the grid, so a place told in full would have to carry its
         // 12 codes again. Only the page number has changed, and the place says just that.
         s.clearScreen();
         writeAt(s, 2, 4, "MORE");
       },
       5 + 4 + 4 + 2, Whereabouts::reading(Menu::generalTopics, 1, "INTRODUCTION", 2)},
      {"a program whose title is nowhere on the grid, on an unchanged screen", [](TextScreen&) {},
       4 + 4 + 11 + 1, Whereabouts::reading(Menu::degreePrograms, 2, "A <PROGRAM>", 1)},
      {"the closing screen", [](TextScreen& s) { writeAt(s, 9, 12, "THANK YOU"); }, 4 + 1 + 13,
       Whereabouts::closing()},
      {"a run-time error", [](TextScreen& s) { writeAt(s, 10, 1, "Error 63"); }, 4 + 2 + 12,
       Whereabouts::runTimeError(63)},
  };
  return steps;
}

// Messages that are no frame, each with what is wrong with it.
const std::vector<std::pair<std::string, const char*>>& malformedFrames() {
  // The lengths are given because most cases hold zero bytes, at which a plain literal would end.
  // The literal before "AB" is split because A and B are hex digits and would be read as part of
  // the escape.
  static const std::vector<std::pair<std::string, const char*>> cases = {
      {std::string(""), "nothing"},
      {std::string("\x03\x00\x01\x01", 4), "another kind"},
      {std::string("\x02\x05\x02\x00\x00", 5), "a compressed frame, not inflated"},
      {std::string("\x01\x00\x01", 3), "no column"},
      {std::string("\x01\x00\x1A\x01", 4), "row 26"},
      {std::string("\x01\x00\x01\x00", 4), "column 0"},
      {std::string("\x01\x00\x01\x51", 4), "column 81"},
      {std::string("\x01\x02\x01\x01\x00\x07", 6), "a scroll of no rows"},
      {std::string("\x01\x02\x01\x01\x18\x07", 6), "a scroll of the whole window"},
      {std::string("\x01\x01\x01\x01", 4), "a clear without its attribute"},
      {std::string("\x01\x00\x01\x01\x00\x03\x07XY", 9), "a run cut short"},
      {std::string("\x01\x08", 2), "the cursor after no run"},
      {std::string("\x01\x08\xCF\x0F\x01\x07X", 7), "the cursor after the last cell"},
      {std::string("\x01\x00\x01\x01\xCF\x0F\x02\x07XY", 10), "a run past the last cell"},
      {std::string("\x01\x00\x01\x01\x00\x00\x07", 7), "a run of no cells"},
      {std::string("\x01\x00\x01\x01\x80\x80\x80\x01\x01\x07X", 11), "an endless count"},
      {std::string("\x01\x10\x01\x01", 4), "a place flag with no place"},
      {std::string("\x01\x10\x01\x01\x06", 5), "a place of no known kind"},
      {std::string("\x01\x10\x01\x01\x31", 5), "a place in no known menu"},
      {std::string("\x01\x10\x01\x01\x80", 5), "a place with its last bit set"},
      {std::string("\x01\x10\x01\x01\x41", 5), "a menu that continues"},
      {std::string("\x01\x10\x01\x01\x11\x01\x01\x05\x00" "AB", 11), "a title cut short"},
      {std::string("\x01\x10\x01\x01\x13\x01\x03\xCF\x0F\x01", 10), "a title past the last cell"},
      {std::string("\x01\x10\x01\x01\x13\x01\x00\x00", 8), "a reading with no page"},
  };
  return cases;
}

// The left arrow has a zero low byte, 0xFFFF fills both bytes, and 0 comes last, so a decoder that
// stopped at a zero would lose keys.
const std::vector<console::KeyWord> someKeys = {'1', 13, console::key::left, 0xFFFF, 0};

std::string hex(std::string_view bytes) {
  std::string text;
  for (char byte : bytes) {
    // Two digits and the closing zero. Without the cast to unsigned, a signed char such as C9
    // would widen to ffffffc9 and be cut to "ff".
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(byte));
    text += pair;
  }
  return text;
}

TEST(FrameCodec, ThePageFollowsTheScreenAndThePlaceInFewBytes) {
  TextScreen screen;
  Sender encoder;
  web::PageScreen page;
  Whereabouts place;
  int placesTold = 0;
  for (const Step& step : sessionSteps()) {
    step.change(screen);
    // Must be worked out before place is overwritten on the next line. A step that names the place
    // already held, as the typed number in the menu does, is no move.
    const bool moved = step.place && !(*step.place == place);
    if (step.place) place = *step.place;
    std::string message;
    message = encoder.send(screen, place);
    EXPECT_LE(message.size(), step.mostBytes) << step.name;
    if (step.mostBytes == 0) {
      EXPECT_TRUE(message.empty()) << step.name;
      // Has to come before the frame is applied, since the page refuses an empty message.
      continue;
    }
    // Stops the test at a refused frame: each later frame builds on the page this one should have
    // left, and would fail only as a consequence.
    ASSERT_TRUE(web::applyFrame(page, message)) << step.name;
    expectSame(screen, page, step.name);
    // The first frame tells the place even though no step has moved yet; after that the count
    // grows only with a move. A frame that repeated a known place would make the page's count too
    // high.
    placesTold += moved || placesTold == 0 ? 1 : 0;
    EXPECT_EQ(page.placesTold, placesTold) << step.name;
    EXPECT_EQ(page.place, place) << step.name;
  }
  EXPECT_EQ(page.bells, 1);
}

TEST(FrameCodec, APlaceTellsTitlesAsTheyAreWhetherOrNotTheyStandOnTheGrid) {
  TextScreen screen;
  drawMenu(screen);
  // The entries' titles as the menu lists them, whatever the grid shows: a title that is
  // not on it goes as its codes, and one that stands inside another's row is found where
  // it stands after the entry before.
  const Whereabouts listed = Whereabouts::menuOf(Menu::degreePrograms, {{1, "INTRODUCTION"},
                                                                        {2, "NOT ON \xCD THE GRID"},
                                                                        {3, "EXAMINATIONS"},
                                                                        {4, ""},
                                                                        {5, "INTRODUCTION"}});
  // Entry 4 has no title, and entry 5 repeats the first, whose only copy on the grid is above
  // entry 3's. However each title travels, the page must end with the same list.
  web::PageScreen page;
  ASSERT_TRUE(web::applyFrame(page, web::encodeFrame(nullptr, screen, listed)));
  EXPECT_EQ(page.place, listed);
  // 300 does not fit in one byte, unlike the 63 of the session's steps.
  const Whereabouts error = Whereabouts::runTimeError(300);
  web::Sent sent{screen, listed};
  // The screen is the one sent before, so the new place is all there is to tell, and it must still
  // make a frame.
  ASSERT_TRUE(web::applyFrame(page, web::encodeFrame(&sent, screen, error)));
  EXPECT_EQ(page.place, error);
  EXPECT_EQ(page.placesTold, 2);
  sent.place = error;
  EXPECT_TRUE(web::encodeFrame(&sent, screen, error).empty());
}

TEST(FrameCodec, AResetSendsTheWholeGridAgain) {
  TextScreen screen;
  screen.setColours(14, 1);
  screen.clearScreen();
  writeAt(screen, 12, 30, "THE WHOLE GRID");
  Sender encoder;
  std::string first;
  first = encoder.send(screen);
  std::string again;
  again = encoder.send(screen);
  // Shows that the whole grid below comes from the reset and not from sending twice.
  EXPECT_TRUE(again.empty());
  encoder.shown.reset();
  again = encoder.send(screen);
  // Equal byte for byte: the sender keeps nothing from earlier frames except shown.
  EXPECT_EQ(again, first);
  // Whatever the page showed before, the first frame leaves it showing the grid.
  web::PageScreen page;
  // No cell of the screen looks like these, so any cell the first frame left out would show up in
  // the comparison.
  page.cells.fill(console::Cell{'#', 0x4F});
  ASSERT_TRUE(web::applyFrame(page, first));
  expectSame(screen, page, "the first frame on a page full of other cells");
}

TEST(FrameCodec, AFrameDependsOnThePageAndTheScreenAloneAndABellIsNeverLost) {
  TextScreen shown;
  shown.writeText("ONE");
  TextScreen now = shown;
  now.writeText(" TWO\a");
  // The second byte of a frame holds its flags, which the tests below read.
  const std::string frame = web::encodeFrame(&shown, now);
  EXPECT_EQ(web::encodeFrame(&shown, now), frame);
  EXPECT_NE(frame[1] & web::frame::bell, 0);
  EXPECT_TRUE(web::encodeFrame(&now, now).empty());  // shown already: nothing, no bell
  // Differs from now only in the bells it has counted; its cells and cursor are the same.
  TextScreen later = now;
  later.writeText("\a");  // a bell alone still makes a frame
  const std::string bell = web::encodeFrame(&now, later);
  // An ASSERT, because the next line reads the second byte of the message.
  ASSERT_FALSE(bell.empty());
  EXPECT_NE(bell[1] & web::frame::bell, 0);
}

TEST(FrameCodec, AClearGoesOutWhicheverWayIsShorter) {
  // Hides the drawMenu above within this test; this one fills 21 rows with 70 cells each, so that
  // sending them again would cost far more than the limits below.
  auto drawMenu = [](TextScreen& s) {
    s.setColours(0, 3);
    s.clearScreen();
    for (int row = 2; row <= 22; ++row) writeAt(s, row, 5, std::string(70, '\xCD'));
  };
  TextScreen screen;
  Sender encoder;
  web::PageScreen page;
  drawMenu(screen);
  std::string message;
  message = encoder.send(screen);
  ASSERT_TRUE(web::applyFrame(page, message));

  // The same menu drawn again after a clear: sent as the few cells that differ, no clear.
  drawMenu(screen);
  // The clear and the redrawing leave the grid as the page has it, so these seven codes are the
  // only difference.
  writeAt(screen, 24, 10, "SELECT?");
  message.clear();
  message = encoder.send(screen);
  EXPECT_EQ(message[1] & web::frame::cleared, 0);
  EXPECT_LE(message.size(), 4u + 4 + 7);  // the run skips 1929 cells: two bytes
  ASSERT_TRUE(web::applyFrame(page, message));
  expectSame(screen, page, "the menu again");

  // A clear to a nearly blank page: sent as a clear.
  screen.setColours(7, 0);
  screen.clearScreen();
  writeAt(screen, 1, 1, "END");
  message.clear();
  message = encoder.send(screen);
  EXPECT_NE(message[1] & web::frame::cleared, 0);
  EXPECT_LE(message.size(), 5u + 3 + 3);  // the clear and its attribute, one run
  ASSERT_TRUE(web::applyFrame(page, message));
  expectSame(screen, page, "a nearly blank page");
}

TEST(FrameCodec, MalformedFramesChangeNothing) {
  web::PageScreen page;
  page.cells[5] = {'Q', 0x30};
  // Many of the malformed heads put the cursor in row 1, so from row 2 a head applied before its
  // fault was found would show.
  page.cursorRow = 2;
  const web::PageScreen before = page;
  // One page serves all the cases. Several faults come only after a good head or run, so a frame
  // has to be checked to its end before any of it is applied.
  for (const auto& [message, what] : malformedFrames()) {
    EXPECT_FALSE(web::applyFrame(page, message)) << what;
    EXPECT_EQ(page.cells, before.cells);
    EXPECT_EQ(page.cursorRow, before.cursorRow);
  }
}

TEST(FrameCodec, AnEchoNeedsACursorWithACellBeforeAndAfterIt) {
  web::PageScreen page;
  // Cell 79 counted from 0 is row 1, column 80, the last of its row.
  page.cells[79] = {'A', 0x1E};
  // An echo takes its attribute from the cell before the cursor and then moves the cursor on. Row
  // 0 has no cursor, the first cell has none before it, and after the last there is nowhere to go.
  for (const auto& [row, column, what] :
       {std::tuple{0, 1, "a hidden cursor"}, std::tuple{1, 1, "the first cell"},
        std::tuple{25, 80, "the last cell"}}) {
    page.cursorRow = row;
    page.cursorColumn = column;
    const web::PageScreen before = page;
    EXPECT_FALSE(web::applyFrame(page, "7")) << what;
    EXPECT_EQ(page.cells, before.cells) << what;
  }
  // At the start of a row, the cell before is the last of the row above.
  page.cursorRow = 2;
  page.cursorColumn = 1;
  ASSERT_TRUE(web::applyFrame(page, "7"));
  // The attribute 1E comes from the end of row 1, since the message is the code alone.
  EXPECT_EQ(page.cell(2, 1), (console::Cell{'7', 0x1E}));
  EXPECT_EQ(page.cursorColumn, 2);
}

TEST(FrameCodec, KeysAreTwoBytesEachLowByteFirst) {
  const std::vector<console::KeyWord>& keys = someKeys;
  std::string message = web::encodeKeys(keys);
  // The length is given because the text holds zero bytes. The left arrow shows the order: its
  // word is 4B00, sent as 00 and then 4B, the letter K.
  EXPECT_EQ(message, std::string("1\0\r\0\0K\xFF\xFF\0\0", 10));
  EXPECT_EQ(web::decodeKeys(message), keys);
  EXPECT_EQ(web::decodeKeys(message + "x"), keys);  // a byte left over is no key
  EXPECT_TRUE(web::decodeKeys("").empty());
}

// The golden frames as this encoder makes them: the session-like sequence with, after
// each step, the page that its frame must leave (the screen itself); then the messages
// that are no frame, and one of keys.
std::string makeGoldenFrames() {
  std::ostringstream out;
  out << "# The frames of web/frame_codec.h for a session-like sequence of screens, made by\n"
         "# tests/web/frame_codec_test.cpp from the server's encoder, and read by the page's\n"
         "# decoder in tests/web/js/frame_codec.test.mjs: both are held to these bytes. When the\n"
         "# encoder changes on purpose, the C++ test writes the new file beside its binary.\n"
         "#\n"
         "# step NAME          a change to the screen\n"
         "# frame HEX|none     the message that brings the page up to date\n"
         "# deflated HEX       the same compressed, as the server sends it (web/frame_deflate.h);\n"
         "#                    the steps' compressed frames are one stream, read in order\n"
         "# cursor ROW COLUMN  the page's cursor after it (row 0: hidden)\n"
         "# bells N            the bells the page has sounded so far\n"
         "# row N HEX          a row the step changed: each cell's code, then its attribute\n"
         "# place KIND MENU NUMBER PAGE ERROR TITLE  the page's place after it, the title's\n"
         "#                    codes in hex (- for none); then for a menu: entry NUMBER HEX\n"
         "# reject HEX WHY     a message that is no frame; the page stays as it was\n"
         "# keys HEX           key words (four digits each), then: message HEX\n";
  TextScreen screen;
  Sender encoder;
  // One deflater for all the steps, because their compressed frames form one stream; a new one for
  // each step would give other bytes.
  web::FrameDeflater deflater;
  TextScreen before;
  Whereabouts place;
  bool first = true;
  int bells = 0;
  // Fields are divided by spaces, so an empty title needs a mark of its own or the line would be a
  // field short.
  auto codes = [](std::string_view text) { return text.empty() ? std::string("-") : hex(text); };
  for (const Step& step : sessionSteps()) {
    step.change(screen);
    if (step.place) place = *step.place;
    // Adds one at most for a step, however often it rings, since a frame only flags that there was
    // a bell. It needs before as the last step left it.
    bells += screen.counts().bells != before.counts().bells ? 1 : 0;
    const std::string message = encoder.send(screen, place);
    out << "step " << step.name << "\nframe " << (message.empty() ? "none" : hex(message)) << "\n";
    if (!message.empty()) {
      const std::string_view sent = deflater.pack(message);
      // Where pack gives back the message as it was, there is no compressed form to write down.
      if (sent != message) out << "deflated " << hex(sent) << "\n";
    }
    out << "cursor " << (screen.cursorShown() ? screen.cursorRow() : 0) << " "
        << (screen.cursorShown() ? screen.cursorColumn() : 1) << "\nbells " << bells << "\n";
    out << "place " << web::kindName(place.kind) << " " << web::menuName(place.menu) << " "
        << place.number << " " << place.page << " " << place.errorCode << " " << codes(place.title)
        << "\n";
    for (const Whereabouts::Entry& entry : place.entries) {
      out << "entry " << entry.number << " " << codes(entry.title) << "\n";
    }
    for (int row = 1; row <= TextScreen::rows; ++row) {
      std::string cells;
      // On the first step every row counts as changed, so the file holds the whole grid once
      // before it lists only differences.
      bool changed = first;
      for (int column = 1; column <= TextScreen::columns; ++column) {
        const console::Cell cell = screen.cell(row, column);
        changed = changed || !(cell == before.cell(row, column));
        // Collected even where nothing has changed so far, as a difference further along writes
        // out the whole row: 80 codes and 80 attributes, 320 hex digits.
        cells.push_back(static_cast<char>(cell.code));
        cells.push_back(static_cast<char>(cell.attribute));
      }
      if (changed) out << "row " << row << " " << hex(cells) << "\n";
    }
    // Only now, after the bells and the rows have been compared with the step before.
    before = screen;
    first = false;
  }
  for (const auto& [message, what] : malformedFrames()) {
    out << "reject " << (message.empty() ? "none" : hex(message)) << " " << what << "\n";
  }
  out << "keys";
  for (console::KeyWord key : someKeys) {
    char word[6];
    // Written as a number, high byte first, while the message line has the low byte first: the
    // left arrow is 4b00 here and 004b there.
    std::snprintf(word, sizeof word, "%04x", static_cast<unsigned>(key));
    out << " " << word;
  }
  out << "\nmessage " << hex(web::encodeKeys(someKeys)) << "\n";
  return out.str();
}

TEST(FrameCodec, TheGoldenFramesAreTheEncoders) {
  const std::string made = makeGoldenFrames();
  // Read and written in binary, so that no translation of line ends can make equal texts differ.
  // If the file cannot be opened, stored stays empty and the test fails as for any other
  // difference.
  std::ifstream file(goldenFrames, std::ios::binary);
  std::ostringstream stored;
  stored << file.rdbuf();
  if (stored.str() != made) {
    const std::string fresh = BINARY_DIR "/tests/golden_frames.txt";
    // The stream is a temporary, closed at the end of this line, so the file is complete before
    // the failure names it. The folder must exist already, as opening a file does not create one.
    std::ofstream(fresh, std::ios::binary) << made;
    FAIL() << goldenFrames << " is not what the encoder makes now; what it makes is in " << fresh
           << ". If the change is meant, copy it over, and the page's decoder is held to it too.";
  }
}

}  // namespace
