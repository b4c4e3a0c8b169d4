#pragma once
// The floor of a frame: the least a terminal must be sent to go from what it shows to the
// frame's grid, as found by a shortest-path search over every way of sending each row:
//   - a glyph written, with the shortest colour change before it (SGR, from a reset or not)
//     and, in the 7-bit form, a switch into or out of the line-drawing set where the glyph
//     needs it (characters that set prints unchanged, capitals and digits among them, are
//     written in either);
//   - a glyph written and repeated (REP), where terminfo has rep;
//   - a run of blanks erased (ECH) or the rest of the row erased (EL), then painted where
//     it still differs, on a terminal with bce whose terminfo has ech or el;
//   - unchanged cells written again, or skipped with the shortest cursor move (CR, LF,
//     backspaces, CUF, CUB, CHA, VPA, CUP);
// starting from what the terminal shows, or from an erase of the whole screen in a
// background colour of the grid (with bce; without it, erased cells take the terminal's
// own colours, so an erase only pays where the terminal's content is unknown), or, for a
// frame that scrolled the text window, from the scroll (line feeds at its bottom row).
// Then the cursor's placement and visibility, and the synchronized-output wrapper (16
// bytes) when more than one row changes, since such a frame could otherwise be seen half
// drawn. Back out of the line-drawing set at the end.
//
// The floor is made as bytes, so that it can be replayed: the tests feed it to libvterm,
// which must show every frame's grid exactly.

#include <array>
#include <cstddef>
#include <string>

#include "bench/journeys.h"
#include "terminal/terminfo.h"

namespace bench {

struct FloorTerminal {
  bool backColourErase = true;
  bool sevenBit = false;
  tty::AlternateCharset alternate;  // in the 7-bit form
  bool eraseLine = false;           // el: CSI K
  bool repeat = false;              // rep: CSI n b
  bool eraseCharacters = false;     // ech: CSI n X
};

// The terminal `term` as terminfo has it: bce, and el, rep and ech where its entry has them
// in the ANSI form the floor sends; with `sevenBit`, its line-drawing set.
FloorTerminal floorTerminal(const std::string& term, bool sevenBit);

// What the terminal shows before a frame, as the floor's own model follows it.
struct ShownState {
  bool known = false;  // false before the first frame: every cell must be sent
  std::array<console::Cell, console::TextScreen::rows * console::TextScreen::columns> cells{};
  int pen = -1;
  int row = 0;
  int column = 0;  // 0: unknown
  bool cursorShown = false;
};

struct FloorFrame {
  std::size_t cost = 0;  // as the search counted it
  std::string bytes;     // what it sends: cost bytes
};

// The floor of `frame` after `shown`, which becomes the terminal after it.
FloorFrame floorFrame(ShownState& shown, const RecordedFrame& frame,
                      const FloorTerminal& terminal);
inline std::size_t floorBytes(ShownState& shown, const RecordedFrame& frame,
                              const FloorTerminal& terminal) {
  return floorFrame(shown, frame, terminal).cost;
}

// The modes the floors' frames assume and do not count, as the browser's take-over sets
// them: no autowrap, the cursor hidden, and the text window as the scroll region.
std::string floorSetUp();

}  // namespace bench
