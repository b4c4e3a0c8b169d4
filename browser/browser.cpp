#include "browser/browser.h"

#include "browser/furniture.h"
#include "browser/menus.h"
#include "browser/places.h"
#include "browser/viewer.h"

namespace browser {

void runBrowser(Browser& browser) {
  console::TextScreen& screen = browser.screen;
  BrowserState& state = browser.state;
  at(browser.errors, Place::startColours);
  setNormalColours(screen);
  screen.clearScreen();
  at(browser.errors, Place::openHandbook);
  browser.files.openRecordFile(handbookFileNumber, browser.handbookPath, "R", handbookRecordLength,
                               handbook::NameRule::hostPath, browser.ifMissing);
  at(browser.errors, Place::bindRecordText);
  state.recordText = browser.files.bindField(handbookFileNumber, {handbookRecordLength}).front();
  buildTopicLists(state.generalTopics, state.degreePrograms, browser.errors);
  showTitlePage(browser);
  for (;;) {
    generalTopicsMenu(browser);
    screen.clearScreen();
    screen.newLine();
    state.currentRecord =
        static_cast<std::int16_t>(state.generalTopics.entry(state.selection).recordNumber + 1);
    viewTopic(browser);
  }
}

}  // namespace browser
