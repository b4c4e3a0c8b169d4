#pragma once
// The edited line input behind both menus: a prompt, one typed line, its number.

#include <string_view>

#include "console/keyboard.h"
#include "console/text_screen.h"

namespace console {

// Writes the prompt and "? " at the cursor byte by byte (no fit rule), then lets the user
// type one line: printable characters (up to 255) are echoed, Backspace and cursor-left
// erase the last one, Esc erases them all, Enter ends the line; other keys do nothing.
// The visible cursor mark is shown only while the line is typed. Enter makes one line
// advance and the line is converted by convertNumber; a line with no number gives 0.
long double inputNumber(TextScreen& screen, Keyboard& keys, std::string_view prompt);

}  // namespace console
