/*
 * Gives text-mode screens to a PlainComposer and compares the exact text it returns. Screens are
 * built with put(), which also leaves the cursor behind its text, and the cursor's row is the one
 * written last. The composer remembers what it wrote, so tests that call compose() repeatedly on
 * one instance depend on the order of their steps: unchanged text gives an empty string, typing on
 * the prompt's row gives that row alone, and other changes give a whole screen.
 */
#include "terminal/plain_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using console::Cell;
using console::TextScreen;
using console::Whereabouts;
using tty::Charset;
using tty::PlainComposer;

const Whereabouts kTitle = Whereabouts::titlePage();
// In a place's title the box characters \xC9 and \xCD are kept as text, while on the grid they are
// dropped as frame.
const Whereabouts kTopic =
    Whereabouts::reading(Whereabouts::Menu::generalTopics, 17, "TUITION \x82T\xC9 \xCD 1990-91", 1);

void put(TextScreen& screen, int row, int column, std::string_view text) {
  screen.moveCursor(static_cast<std::int16_t>(row), static_cast<std::int16_t>(column));
  screen.writeText(text);
}

// A framed screen as the browser draws them: text inside a double box, whose empty rows
// hold its sides; text below it, between blank rows; the any-key prompt on row 24 with the
// cursor after it.
TextScreen framedScreen() {
  TextScreen screen;
  screen.setColours(0, 3);
  screen.clearScreen();
  put(screen, 3, 12, "\xC9" + std::string(20, '\xCD') + "\xBB");
  for (int row = 4; row <= 9; ++row) {
    put(screen, row, 12, "\xBA");
    put(screen, row, 33, "\xBA");
  }
  put(screen, 10, 12, "\xC8" + std::string(20, '\xCD') + "\xBC");
  put(screen, 5, 15, "FIRST LINE   ");
  put(screen, 6, 15, "second");
  put(screen, 8, 14, "\xB3 beside a line \xDB\xDB");
  put(screen, 13, 3, "below");
  put(screen, 16, 3, "further");
  put(screen, 24, 26, "PRESS ANY KEY TO CONTINUE.");
  return screen;
}

TEST(PlainComposer, WritesAScreensTextWithoutItsFrameAndWithThePromptLast) {
  PlainComposer composer;
  // Row 7 holds only the box's sides and leaves no gap between its neighbours, while blank rows 11
  // and 12 shrink to one empty line. Indents follow the columns (column 15 gives 14 spaces), but
  // the prompt loses its own.
  EXPECT_EQ(composer.compose(framedScreen(), kTitle),
            "Title page\n"
            "              FIRST LINE\n"
            "              second\n"
            "               beside a line\n"
            "\n"
            "  below\n"
            "\n"
            "  further\n"
            "\n"
            "PRESS ANY KEY TO CONTINUE.\n");
}

TEST(PlainComposer, TheCursorsRowComesLastWhereverItIs) {
  TextScreen screen;
  put(screen, 3, 5, "one");
  put(screen, 4, 5, "two");
  put(screen, 2, 20, "SELECT? ");
  screen.showCursor(true);
  PlainComposer composer;
  EXPECT_EQ(composer.compose(screen, kTitle), "Title page\n    one\n    two\n\nSELECT?\n");
}

TEST(PlainComposer, WritesAScreenOnlyWhenItsTextChanged) {
  PlainComposer composer;
  TextScreen screen = framedScreen();
  ASSERT_FALSE(composer.compose(screen, kTitle).empty());
  // The cursor and the colours alone are nothing new to read.
  screen.moveCursor(1, 1);
  // Row 5, column 15 already holds 'F', so only the colour differs.
  screen.setCell(5, 15, Cell{'F', 0x1F});
  EXPECT_EQ(composer.compose(screen, kTitle), "");
  // New text is a screen of its own, after an empty line.
  screen.clearScreen();
  put(screen, 2, 4, "a page");
  put(screen, 24, 26, "PRESS ANY KEY TO CONTINUE.");
  EXPECT_EQ(composer.compose(screen, kTopic),
            "\nTopic 17: TUITION \xC3\xA9T\xE2\x95\x94 \xE2\x95\x90 1990-91, page 1\n"
            "   a page\n\nPRESS ANY KEY TO CONTINUE.\n");
}

TEST(PlainComposer, ALineTypedAtAPromptWritesThePromptAloneAgain) {
  const Whereabouts menu = Whereabouts::menuOf(Whereabouts::Menu::generalTopics, {{1, "ONE"}});
  TextScreen screen;
  put(screen, 5, 12, "1   ONE");
  screen.moveCursor(2, 20);
  screen.writeBytes("SELECT? ");
  screen.showCursor(true);
  PlainComposer composer;
  EXPECT_EQ(composer.compose(screen, menu), "General topics\n           1   ONE\n\nSELECT?\n");
  screen.writeByte('1');
  EXPECT_EQ(composer.compose(screen, menu), "SELECT? 1\n");
  screen.writeByte('7');
  EXPECT_EQ(composer.compose(screen, menu), "SELECT? 17\n");
  // Elsewhere on the screen, or at another place, it is a new screen.
  put(screen, 6, 12, "2   TWO");
  // put() left the cursor on row 6. The prompt fills columns 20 to 27 and "17" columns 28 and 29,
  // so typing stood at 30.
  screen.moveCursor(2, 30);
  EXPECT_EQ(composer.compose(screen, menu),
            "\nGeneral topics\n           1   ONE\n           2   TWO\n\nSELECT? 17\n");
}

TEST(PlainComposer, NeverWritesAControlCharacter) {
  TextScreen screen;
  for (int code = 0; code < 256; ++code) {
    screen.setCell(1 + code / 80, 1 + code % 80, Cell{static_cast<std::uint8_t>(code), 7});
  }
  put(screen, 5, 1, "\x1b[31m\x1b]0;title\x07");
  for (Charset charset : {Charset::utf8, Charset::ascii}) {
    // A composer that had already written this screen could return an empty string, and the checks
    // below would then pass on nothing.
    PlainComposer composer(charset);
    const std::string text = composer.compose(screen, kTopic);
    for (char byte : text) {
      // char may be signed, and bytes from 0x80 up would then compare as negative.
      auto code = static_cast<unsigned char>(byte);
      EXPECT_TRUE(code >= 0x20 || code == '\n') << "code " << int{code};
      if (charset == Charset::ascii) {
        EXPECT_LT(code, 0x80) << text;
      }
    }
  }
}

TEST(PlainComposer, TheSevenBitFormWritesLookAlikesAndAnAsciiPlace) {
  TextScreen screen;
  put(screen, 2, 1, "caf\x82 \xB0 \x9C 5 \xF8 \xC9\xCD\xBB");
  // Row 3 is blank, so with the cursor there no prompt line follows the text of row 2.
  screen.moveCursor(3, 1);
  PlainComposer composer(Charset::ascii);
  EXPECT_EQ(composer.compose(screen, kTopic),
            "Topic 17: TUITION eT+ = 1990-91, page 1\ncafe # L 5 o\n");
}

}  // namespace
