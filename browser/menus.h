#pragma once
// The general-topics menu and the degree-programs menu.

#include "browser/browser.h"

namespace browser {

// Returns with `selection` in 1..count; for 0 it runs the closing sequence instead.
void generalTopicsMenu(Browser& browser);
// For a program it sets `currentRecord` to the program's record number + 1 and leaves a
// cleared screen with the cursor on row 2; for 0 it returns with both as they were.
void degreeProgramsMenu(Browser& browser);

}  // namespace browser
