#pragma once
// The general-topics menu and the degree-programs menu.

#include <cstdint>

#include "browser/browser.h"

namespace browser {

// Both tell the student's place at their waits: the menu with its entries, and the error
// screen of a choice out of range.

// Returns with `selection` in 1..count; for 0 it runs the closing sequence instead.
void generalTopicsMenu(Browser& browser);
// For a program it sets `currentRecord` to the program's record number + 1, leaves a
// cleared screen with the cursor on row 2, and returns the program's number; for 0 it
// returns 0, with both as they were.
std::int16_t degreeProgramsMenu(Browser& browser);

}  // namespace browser
