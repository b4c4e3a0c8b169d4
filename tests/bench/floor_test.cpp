// The benchmarks' floors, replayed: the bytes each floor counts, fed to libvterm, must show
// the frame's grid exactly, cell by cell and with the cursor where the grid has it, for
// every frame of every journey on every kind of terminal the benchmarks measure. A floor
// that drew something else would be no floor at all, and the figures held to it would lie.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/floor.h"
#include "bench/journeys.h"
#include "support/emulators.h"

namespace {

using emulators::differences;

struct Kind {
  const char* name;
  const char* term;
  bool sevenBit;
  // What terminfo has for it, and so what the floor may send: EL, REP, ECH.
  bool eraseLine;
  bool repeat;
  bool eraseCharacters;
};

const Kind kKinds[] = {
    {"bce", "xterm-256color", false, true, true, true},
    {"no bce", "screen-256color", false, true, false, false},
    {"7-bit", "xterm-256color", true, true, true, true},
};

TEST(Floors, EveryFloorDrawsItsFrameInLibvterm) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const bench::FloorTerminal terminal = bench::floorTerminal(kind.term, kind.sevenBit);
    EXPECT_EQ(terminal.eraseLine, kind.eraseLine);
    EXPECT_EQ(terminal.repeat, kind.repeat);
    EXPECT_EQ(terminal.eraseCharacters, kind.eraseCharacters);
    emulators::Form form;
    form.utf8 = !kind.sevenBit;
    form.alternate = terminal.alternate;
    std::string everything;
    for (const char* name : {"walk", "session", "error"}) {
      const bench::Journey journey = bench::recordJourney(BINARY_DIR "/HBFILE.RND", name);
      ASSERT_FALSE(journey.frames.empty());
      emulators::Vterm vterm(25, 80, !kind.sevenBit);
      vterm.feed(bench::floorSetUp());
      bench::ShownState shown;
      for (std::size_t f = 0; f < journey.frames.size(); ++f) {
        const bench::RecordedFrame& frame = journey.frames[f];
        const bench::FloorFrame floor = bench::floorFrame(shown, frame, terminal);
        const std::string where = std::string(name) + " frame " + std::to_string(f) + " (" +
                                  frame.label + ")";
        EXPECT_EQ(floor.cost, floor.bytes.size()) << where;
        vterm.feed(floor.bytes);
        everything += floor.bytes;
        EXPECT_EQ(differences(vterm.screen(), frame.screen, form), "") << where;
        const emulators::Vterm::Cursor cursor = vterm.cursor();
        EXPECT_EQ(cursor.visible, frame.screen.cursorShown()) << where;
        if (frame.screen.cursorShown()) {
          EXPECT_EQ(cursor.row, frame.screen.cursorRow()) << where;
          EXPECT_EQ(cursor.column, frame.screen.cursorColumn()) << where;
        }
      }
    }
    // Each capability the terminal has is used somewhere, so each is proved by the replay.
    if (kind.eraseLine && terminal.backColourErase) {
      EXPECT_NE(everything.find("\x1b[K"), std::string::npos);
    }
    if (kind.repeat) {
      EXPECT_NE(everything.find("b"), std::string::npos);
    }
    if (kind.eraseCharacters) {
      EXPECT_NE(everything.find("X\x1b"), std::string::npos);
    }
  }
}

}  // namespace
