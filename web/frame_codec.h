#pragma once
// What travels on a session's WebSocket. Plain bytes in, plain bytes out: no sockets here.
//
// Server to page: one binary message per frame, of three forms.
//
// A message of one byte is a key's echo: that code stands at the cursor, in the attribute
// of the cell before the cursor (in grid order), and the cursor moves on to the next cell.
// It is sent where that is all that changed, as it is for every digit typed at a menu.
//
// A frame:
//   byte 0   1 (a frame)
//   byte 1   flags: 1 the grid was cleared (one byte follows: the attribute it was cleared
//            in), 2 the text window scrolled (two bytes follow: the number of rows, and the
//            attribute of the rows brought in), 4 a bell sounded, 8 the cursor stands on
//            the cell after the last run (bytes 2 and 3 are then left out), 16 the
//            place follows (after the clear's and the scroll's bytes, before the runs)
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
// The place (console::Whereabouts) comes with the first frame and with each frame whose
// place differs from the one sent before; a place that changes on an unchanged screen is
// a frame of no runs. It is told in few bytes, and its text in code page 437 codes:
//   a byte   the kind in bits 0-3 (Whereabouts::Kind's values: 0 the title page, 1 a
//            menu, 2 a choice out of range, 3 reading, 4 the closing screen, 5 a run-time
//            error), the menu in bits 4-5 (Whereabouts::Menu's: 0 none, 1 the general
//            topics, 2 the degree programs), bit 6 `continues` (reading only: the number
//            and the title are those of the place before, which was a reading too)
//   a menu:      the number of entries, then each entry's number and title
//   reading:     unless it continues, the number and the title; then the page
//   a run-time error: its code
// Numbers are unsigned LEB128. A title is its length, then where it is: 0, and that many
// codes follow; or n, and it stands on the grid (as this frame leaves it) n - 1 cells past
// the end of the place's last title found there (the first: from cell n - 1), which is how
// a menu's entries, one below the other, cost three bytes each.
//
// A compressed frame (web/frame_deflate.h):
//   byte 0   2
//   then     the frame's length, as unsigned LEB128
//   then     raw deflate data (RFC 1951) that inflates to the frame, ending in a sync
//            flush whose last four bytes (00 00 FF FF) are left out. The compressed frames
//            of a session are one deflate stream: each goes on from the one before, and its
//            matches may reach back into the frames that came before it compressed.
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
#include "console/whereabouts.h"

namespace web {

using console::Cell;
using console::KeyWord;
using console::TextScreen;

inline constexpr int gridCells = TextScreen::rows * TextScreen::columns;
using Grid = std::array<Cell, gridCells>;

namespace frame {
// A message's first byte: a frame, or a compressed frame. (An echo is one byte alone.)
inline constexpr std::uint8_t kind = 1, deflatedKind = 2;
inline constexpr std::uint8_t cleared = 1, scrolled = 2, bell = 4, cursorFollows = 8, placed = 16;
}  // namespace frame

// The bits of a place's first byte.
namespace place {
inline constexpr std::uint8_t kindBits = 0x0F, menuBits = 0x30, menuShift = 4, continues = 0x40;
}  // namespace place

// The name of a place's kind and of a menu, as the page's protocol.js and the golden frames
// give them: the C++ names ("titlePage", "generalTopics").
constexpr std::string_view kindName(console::Whereabouts::Kind kind) {
  using Kind = console::Whereabouts::Kind;
  switch (kind) {
    case Kind::titlePage:
      return "titlePage";
    case Kind::menu:
      return "menu";
    case Kind::choiceError:
      return "choiceError";
    case Kind::reading:
      return "reading";
    case Kind::closing:
      return "closing";
    case Kind::runTimeError:
      return "runTimeError";
  }
  return {};
}
constexpr std::string_view menuName(console::Whereabouts::Menu menu) {
  using Menu = console::Whereabouts::Menu;
  switch (menu) {
    case Menu::none:
      return "none";
    case Menu::generalTopics:
      return "generalTopics";
    case Menu::degreePrograms:
      return "degreePrograms";
  }
  return {};
}

// 2048 keys: a generous paste. A larger message ends the session.
inline constexpr std::size_t largestKeysMessage = 4096;

// What a page was last sent: the screen and the place.
struct Sent {
  TextScreen screen;
  console::Whereabouts place;
};

// The message that brings a page that was sent `sent` to the screen `now` at `place`: a
// frame, or a key's echo where that says it all. A function of these alone, so the caller
// keeps a copy of what it sent and writes the bytes (compressed or not: FrameDeflater).
// Empty when the page shows both already. With nothing sent (a page that shows nothing
// yet) the frame gives every cell and the place.
std::string encodeFrame(const Sent* sent, const TextScreen& now, const console::Whereabouts& place);
// The same for the screen alone: a frame that never tells a place.
std::string encodeFrame(const TextScreen* shown, const TextScreen& now);

// What a page makes of frames: the grid, the cursor, the bells seen and the place, its
// titles read off the grid where the frame said they stand.
struct PageScreen {
  Grid cells{};
  int cursorRow = 0;  // 0: hidden
  int cursorColumn = 1;
  int bells = 0;
  console::Whereabouts place;
  int placesTold = 0;
  const Cell& cell(int row, int column) const {
    return cells[static_cast<std::size_t>((row - 1) * TextScreen::columns + column - 1)];
  }
};

// Applies one frame or echo as the page does (a compressed frame is inflated first:
// FrameInflater). False for a message that is neither, or an echo with no cursor to stand
// at (the page is then left as it was).
bool applyFrame(PageScreen& page, std::string_view message);

// The keys of one message from the page.
std::vector<KeyWord> decodeKeys(std::string_view message);
// The message that carries the keys.
std::string encodeKeys(const std::vector<KeyWord>& keys);

}  // namespace web
