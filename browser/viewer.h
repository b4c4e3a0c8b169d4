#pragma once
// The topic viewer: pages through the handbook from the record after `currentRecord`.

#include "browser/browser.h"

namespace browser {

// Returns after an end marker and its key.
void viewTopic(Browser& browser);

}  // namespace browser
