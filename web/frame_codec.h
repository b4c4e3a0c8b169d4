#pragma once
// What travels on a session's WebSocket. Plain bytes in, plain bytes out: no sockets here.
//
// Server to page: one binary message per frame.
//   byte 0   1 (a frame)
//   byte 1   flags: 1 the grid was cleared (one byte follows: the attribute it was cleared
//            in), 2 the text window scrolled (two bytes follow: the number of rows, and the
//            attribute of the rows brought in), 4 a bell sounded, 8 the cursor stands on
//            the cell after the last run (bytes 2 and 3 are then left out)
//   byte 2   the cursor's row, 1 to 25, or 0 while the cursor is hidden
//   byte 3   the cursor's column, 1 to 80 (1 while it is hidden)
//   then runs up to the end of the message, each: the cells skipped since the last run
//   (cell n is row (n / 80) + 1, column (n % 80) + 1), then the run's length, both as
//   unsigned LEB128, then one attribute byte, then that many character codes.
// The page applies the clear, then the scroll (rows 2 to 24 move to rows 1 to 23), then
// the runs. The first frame gives every cell; later ones only what changed. A frame that
// starts afresh (the first, or one after a clear) is sent whichever way is shorter: as a
// clear and the cells that differ from it, or as the cells that differ from the page.
//
// Page to server: one binary message of keys, each a PC key word of two bytes, low byte
// first, up to largestKeysMessage bytes. A byte left over at the end is ignored.
//
// The page's script takes these numbers, the grid's size and the key words from
// protocol.js, which web/page_tables.cpp makes from this header at build time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_word.h"
#include "console/text_screen.h"

namespace web {

using console::Cell;
using console::KeyWord;
using console::TextScreen;

inline constexpr int gridCells = TextScreen::rows * TextScreen::columns;
using Grid = std::array<Cell, gridCells>;

namespace frame {
inline constexpr std::uint8_t kind = 1;
inline constexpr std::uint8_t cleared = 1, scrolled = 2, bell = 4, cursorFollows = 8;
}  // namespace frame

// 2048 keys: a generous paste. A larger message ends the session.
inline constexpr std::size_t largestKeysMessage = 4096;

// The frame that brings a page showing the screen `shown` to `now`: a function of the two
// alone, so the caller keeps a copy of what it sent and writes the bytes. Empty when the
// page shows `now` already. With no `shown` (a page that shows nothing yet) the frame
// gives every cell.
std::string encodeFrame(const TextScreen* shown, const TextScreen& now);

// What a page makes of frames: the grid, the cursor and the bells seen.
struct PageScreen {
  Grid cells{};
  int cursorRow = 0;  // 0: hidden
  int cursorColumn = 1;
  int bells = 0;
  const Cell& cell(int row, int column) const {
    return cells[static_cast<std::size_t>((row - 1) * TextScreen::columns + column - 1)];
  }
};

// Applies one frame as the page does. False for a message that is not a well-formed frame
// (the page is then left as it was).
bool applyFrame(PageScreen& page, std::string_view message);

// The keys of one message from the page.
std::vector<KeyWord> decodeKeys(std::string_view message);
// The message that carries the keys.
std::string encodeKeys(const std::vector<KeyWord>& keys);

}  // namespace web
