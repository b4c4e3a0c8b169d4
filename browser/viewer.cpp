/*
 * Reads the handbook record by record and lets marker records decide when to pause, turn the page,
 * offer the degree programs or stop. Every pass continues at `state.currentRecord` plus one, so
 * the value left there when the menu returns decides what is read next.
 */
#include "browser/viewer.h"

#include "browser/furniture.h"
#include "browser/menus.h"
#include "browser/places.h"
#include "handbook/record_kind.h"

namespace browser {

void viewTopic(Browser& browser, console::Whereabouts reading) {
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
        // The place must be current before the wait, because the keyboard hands it to the front
        // end together with the screen.
        setPlace(browser, reading);
        waitForAnyKey(browser);
        // Program numbers start at 1, like the list entries, which leaves 0 to mean that none was
        // chosen.
        if (std::int16_t program = degreeProgramsMenu(browser); program != 0) {
          reading =
              console::Whereabouts::reading(console::Whereabouts::Menu::degreePrograms, program,
                                            state.degreePrograms.entry(program).title, 1);
        } else {
          ++reading.page;  // the text goes on over the menu's picture: a screen of its own
        }
        break;
      case handbook::RecordKind::pageMarker:
        at(browser.errors, Place::viewerWait);
        setPlace(browser, reading);
        waitForAnyKey(browser);
        // Counted only after the key, so the finished screen is still shown as page 1 while it
        // waits and the text after it becomes page 2.
        ++reading.page;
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
        setPlace(browser, reading);
        waitForAnyKey(browser);
        return;
    }
  }
}

}  // namespace browser
