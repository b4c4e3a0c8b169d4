#pragma once
// The topic viewer: pages through the handbook from the record after `currentRecord`.

#include "browser/browser.h"

namespace browser {

// Returns after an end marker and its key. `reading` is the place of the text's first
// page; each page marker turns to the next page, and a program chosen at a menu marker
// is read on from its first page.
void viewTopic(Browser& browser, console::Whereabouts reading);

}  // namespace browser
