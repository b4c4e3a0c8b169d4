#pragma once
// The grid as HTML: each row a line of spans in the cells' PC colours, every glyph as text.
// Beside the text dump (TextScreen::dump), for every front end and tool that shows a grid.

#include <array>
#include <string>
#include <string_view>

#include "console/text_screen.h"

namespace console {

// The 16 PC text colours as a VGA shows them, by colour number.
inline constexpr std::array<std::string_view, 16> pcPalette = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"};

// One <pre class="screen"> of 25 lines. Runs of cells in one attribute share a span; a
// blinking run has class "blink". Handbook bytes can never become markup: <, > and & are
// escaped, and every other code is its code page 437 glyph.
std::string renderHtml(const TextScreen& screen);

}  // namespace console
