#include "browser/viewer.h"

#include "browser/furniture.h"
#include "browser/menus.h"
#include "browser/places.h"
#include "handbook/record_kind.h"

namespace browser {

void viewTopic(Browser& browser) {
  console::TextScreen& screen = browser.screen;
  BrowserState& state = browser.state;
  for (;;) {
    // Record numbers are 16-bit: after 32767 comes -32768, which the read refuses.
    state.currentRecord = static_cast<std::int16_t>(state.currentRecord + 1);
    at(browser.errors, Place::viewerRecord);
    browser.files.readRecord(handbookFileNumber, state.currentRecord);
    switch (handbook::classifyRecord(state.recordText)) {
      case handbook::RecordKind::menuMarker:
        at(browser.errors, Place::viewerWait);
        waitForAnyKey(browser);
        degreeProgramsMenu(browser);
        break;
      case handbook::RecordKind::pageMarker:
        at(browser.errors, Place::viewerWait);
        waitForAnyKey(browser);
        screen.clearScreen();
        screen.newLine();
        break;
      case handbook::RecordKind::contentLine:
        at(browser.errors, Place::viewerLine);
        screen.writeText("   ");
        screen.writeText(state.recordText);
        screen.newLine();
        break;
      case handbook::RecordKind::endMarker:
        at(browser.errors, Place::viewerWait);
        waitForAnyKey(browser);
        return;
    }
  }
}

}  // namespace browser
