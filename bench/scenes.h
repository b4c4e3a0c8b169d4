#pragma once
// The screens both presenters draw in the byte-count comparison: the same steps on a
// TextScreen, from the sample handbook's own lines, and the floor each frame is held to.
//
// Each program (ours and the curses one) runs the steps, presents after each, and ends the
// frame with a marker on the terminal, so the harness reading the other side of the pty can
// cut the stream into frames. The marker is an APC string that carries the step's name, its
// floor and the number of write calls the presenter made:
//   ESC _ hbbench;NAME;FLOOR;WRITES ESC \  .

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_screen.h"

namespace bench {

using Grid = std::array<console::Cell, console::TextScreen::rows * console::TextScreen::columns>;

Grid snapshot(const console::TextScreen& screen);

// The records of a handbook file, read whole; records past its end read as NULs.
class HandbookText {
 public:
  explicit HandbookText(const std::string& path);
  std::string record(int number) const;
  // `count` content lines (no marker records) from record `first` on.
  std::vector<std::string> contentLines(int first, std::size_t count) const;

 private:
  std::string bytes_;
};

enum class FloorKind {
  none,       // setting the scene only; not a figure
  fullPaint,  // every cell's glyph, plus colour changes
  changes,    // the changed cells' glyphs, plus colour changes
  scroll,     // the scroll itself, then the cells that still differ
};

struct Step {
  std::string name;
  FloorKind floor;
  std::function<void(console::TextScreen&)> draw;
};

// The steps, in order: title page, page turn, one changed line, a full page, a one-line
// scroll of it, and an echoed key at the menu prompt.
std::vector<Step> frameSteps(const HandbookText& text);

// The least a terminal must be sent for a frame, in bytes.
std::size_t floorBytes(FloorKind kind, const Grid& before, const console::TextScreen& after,
                       int scrolls);

// The bytes of the shortest SGR that changes the colours from `from` to `to`; `from` < 0
// when the terminal's colours are unknown.
std::size_t colourChangeBytes(int from, std::uint8_t to);

// The frame marker, as written after a frame.
std::string frameMarker(std::string_view name, std::size_t floor, long writes);
// Writes a marker straight to standard output, beside the presenter's own frames.
void writeMarker(const std::string& marker);

// Writes the "start" marker, then draws every frame step into the screen, shows it with
// `present` and writes that frame's marker. The caller ends with the "end" marker.
void playSteps(const HandbookText& text, console::TextScreen& screen,
               const std::function<void()>& present);

// Write system calls made by this process so far (syscw of /proc/self/io).
long writeCalls();

// The bytes of the menu prompt at which keys are echoed.
inline constexpr std::string_view menuPrompt = "PRESS <RETURN> ALONE TO QUIT. SELECT";

// The browser's menu screen, cursor shown after the prompt, as the sessions wait there.
void drawMenuScreen(console::TextScreen& screen, const HandbookText& text);

}  // namespace bench
