#pragma once
// The fixed pieces of the browser's screens: frames, the any-key wait, the title page and
// the closing sequence.

#include <cstdint>

#include "browser/browser.h"

namespace browser {

// A frame occupies rows top..bottom and columns left..right + 2.
struct BoxFrame {
  std::int16_t top, left, bottom, right;
};

// The two colour pairs, as foreground and background.
inline constexpr std::int16_t normalForeground = 0, normalBackground = 3;
inline constexpr std::int16_t promptForeground = 3, promptBackground = 0;
void setNormalColours(console::TextScreen& screen);
void setPromptColours(console::TextScreen& screen);

void drawDoubleBox(console::TextScreen& screen, const BoxFrame& frame);
// Checks the frame first; after a message it draws nothing and returns.
void drawBlockBox(console::TextScreen& screen, const BoxFrame& frame);

// The any-key prompt on row 24, column 26, in the prompt colours; the key is discarded.
void waitForAnyKey(Browser& browser);

void showTitlePage(Browser& browser);
void showClosingScreen(Browser& browser);
[[noreturn]] void quitBrowser(Browser& browser);

}  // namespace browser
