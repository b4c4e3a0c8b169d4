#pragma once
// The floor of a frame: the least a terminal must be sent to go from what it shows to the
// frame's grid. It is the smallest of
//   - every changed cell: its glyph, the shortest colour changes and cursor moves;
//   - an erase in a background colour (where the terminal erases in it: bce), then only
//     the cells that differ from the blank grid;
//   - for a frame that scrolled the text window and cleared nothing, the scroll (line
//     feeds at its bottom row), then the cells that still differ;
// plus the cursor's placement and visibility, and the synchronized-output wrapper (16
// bytes) when more than one row changes, since such a frame could otherwise be seen half
// drawn. Cursor moves are the shortest of CR, LF, backspaces, CUF, CUB, CHA, VPA and CUP,
// or the unchanged glyphs written again; colour changes the shortest SGR, from a reset or
// not. In the 7-bit form every glyph is one byte, and switching the alternate character
// set on and off is counted, back off at the end.

#include <array>
#include <cstddef>

#include "bench/journeys.h"
#include "terminal/terminfo.h"

namespace bench {

struct FloorTerminal {
  bool backColourErase = true;
  bool sevenBit = false;
  tty::AlternateCharset alternate;  // in the 7-bit form
};

// What the terminal shows before a frame, as the floor's own model follows it.
struct ShownState {
  bool known = false;  // false before the first frame: every cell must be sent
  std::array<console::Cell, console::TextScreen::rows * console::TextScreen::columns> cells{};
  int pen = -1;
  int row = 0;
  int column = 0;  // 0: unknown
  bool cursorShown = false;
};

// The floor of `frame` after `shown`, which becomes the terminal after it.
std::size_t floorBytes(ShownState& shown, const RecordedFrame& frame,
                       const FloorTerminal& terminal);

}  // namespace bench
