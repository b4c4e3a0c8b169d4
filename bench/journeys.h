#pragma once
// The journeys the byte and instruction figures follow, as a student makes them: the real
// browser on the sample handbook, in this process, with keys chosen by looking at the
// screen as a person would. Each journey gives the keys typed and the frame the browser
// shows after each key, so that the product (the real binary, typed the same keys) and the
// peers (playing the same frames) can be held to the same floors.

#include <cstdint>
#include <string>
#include <vector>

#include "console/text_screen.h"

namespace bench {

struct RecordedFrame {
  std::string label;  // its frame type: "first paint", "page turn", ...
  console::TextScreen screen;
  console::ScreenEvents events;  // since the frame before
};

struct Journey {
  std::string name;
  std::string keys;  // one byte a key, as the terminal sends them
  // frames[0] is shown before the first key, frames[i] after key i. After the last key the
  // browser ends; its last frame is the one shown then (none when the screen stays).
  std::vector<RecordedFrame> frames;
};

// "walk": all 17 topics in turn, every page, the degree-programs menu, the closing screen.
// "session": 20 keys from the title page to the end. "error": to an error report.
Journey recordJourney(const std::string& handbook, const std::string& name);

// The frames file the peers play: for each frame a line "frame SCROLLS CLEARED ROW COLUMN
// SHOWN", then 2000 cells of 5 bytes (the glyph's code point, little-endian, 4 bytes; the
// attribute), row by row.
std::string framesFile(const Journey& journey);

}  // namespace bench
