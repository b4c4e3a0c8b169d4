#include "browser/browser.h"

#include "browser/furniture.h"
#include "browser/menus.h"
#include "browser/places.h"
#include "browser/viewer.h"
#include "console/runtime_error.h"

namespace browser {

void runBrowser(Browser& browser) {
  console::TextScreen& screen = browser.screen;
  BrowserState& state = browser.state;
  at(Place::startColours);
  setNormalColours(screen);
  screen.clearScreen();
  at(Place::openHandbook);
  browser.files.openRecordFile(handbookFileNumber, handbookFileName, "R", 70);
  at(Place::bindRecordText);
  state.recordText = browser.files.bindField(handbookFileNumber, {70}).front();
  buildTopicLists(state.generalTopics, state.degreePrograms);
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

SessionEnd runSession(console::TextScreen& screen, console::Keyboard& keys,
                      handbook::OpenFileTable& files) {
  SessionEnd end = SessionEnd::orderly;
  try {
    Browser browser{screen, keys, files};
    runBrowser(browser);
  } catch (const console::ProgramEnd&) {
    end = SessionEnd::orderly;
  } catch (const console::RunTimeError& error) {
    console::writeErrorReport(screen, error.code(), error.place());
    end = SessionEnd::runTimeError;
  } catch (const console::KeysExhausted&) {
    end = SessionEnd::keysExhausted;
  } catch (const console::TerminalGone&) {
    end = SessionEnd::terminalGone;
  }
  files.closeAllRecordFiles();
  return end;
}

}  // namespace browser
