/*
 * Starts the browser, then loops between the general-topics menu and the topic viewer, with
 * `state` carrying the selection and the current record from one to the other. The loop has no
 * exit of its own: quitting or a run-time error leaves it by an exception that the session
 * catches. Each `at` comes before the step it names, so that an error report shows that step's
 * position.
 */
#include "browser/browser.h"

#include <utility>

#include "browser/furniture.h"
#include "browser/menus.h"
#include "browser/places.h"
#include "browser/viewer.h"

namespace browser {

namespace {

// The move leaves `place` spent, so the caller must assign it next; other kinds are not kept.
void keepMenuPlace(Browser& browser) {
  if (browser.place.kind == console::Whereabouts::Kind::menu) {
    browser.state.menuPlaces[static_cast<std::size_t>(browser.place.menu)] = std::move(browser.place);
  }
}

}  // namespace

void setPlace(Browser& browser, console::Whereabouts&& place) {
  keepMenuPlace(browser);
  browser.place = std::move(place);
}

// A copy into the place there is: the room its texts have is used again.
void setPlace(Browser& browser, const console::Whereabouts& place) {
  keepMenuPlace(browser);
  browser.place = place;
}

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
    const TopicEntry& topic = state.generalTopics.entry(state.selection);
    // For a topic with record number 40 the viewer starts with 41 here.
    state.currentRecord = static_cast<std::int16_t>(topic.recordNumber + 1);
    viewTopic(browser, console::Whereabouts::reading(console::Whereabouts::Menu::generalTopics,
                                                     state.selection, topic.title, 1));
  }
}

}  // namespace browser
