/*
 * Shows a numbered menu, reads a number at its prompt and asks again until the number is in range.
 * The two public functions describe their menus in a MenuLayout and leave the drawing, place,
 * input and check to chooseEntry. They differ in what 0 means: the general menu quits the program,
 * the programs menu goes back to its caller. The number also stays in `state.selection`, where the
 * main loop picks up the topic.
 */
#include "browser/menus.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/furniture.h"
#include "browser/places.h"
#include "console/line_input.h"
#include "console/number.h"
#include "console/runtime_error.h"

namespace browser {

namespace {

constexpr std::string_view menuPrompt = "PRESS <RETURN> ALONE TO QUIT. SELECT";
constexpr std::string_view errorText = " ERROR -- PLEASE TRY AGAIN.";
constexpr std::string_view programsHeading = "FOR MORE DETAILS ON A PROGRAM, PLEASE SELECT.";
// With the bottom edge on row 24, entries stay clear of it down to row 23: 18 entries from row
// base 5, 16 from base 7.
constexpr BoxFrame menuFrame{3, 10, 24, 65};

// What tells the two menus apart.
struct MenuLayout {
  console::Whereabouts::Menu name;
  const TopicList& list;
  std::optional<std::string_view> heading;
  int entryRowBase;  // entry i stands on row entryRowBase + i
  std::int16_t errorColumn;
  Place heading_, entries, frame, prompt, input, selection, errorScreen;
};

void drawMenu(Browser& browser, const MenuLayout& menu) {
  console::TextScreen& screen = browser.screen;
  screen.clearScreen();
  if (menu.heading) {
    at(browser.errors, menu.heading_);
    screen.moveCursor(5, 18);
    screen.writeText(*menu.heading);
    screen.newLine();
  }
  at(browser.errors, menu.entries);
  for (int i = 1; i <= menu.list.count; ++i) {
    auto row = static_cast<std::int16_t>(menu.entryRowBase + i);
    screen.moveCursor(row, 12);
    screen.writeNumber(i);
    screen.newLine();
    screen.moveCursor(row, 17);
    screen.writeText(menu.list.entry(i).title);
    screen.newLine();
  }
  at(browser.errors, menu.frame);
  drawDoubleBox(screen, menuFrame);
}

// Numbers the entries from 1, as drawMenu does, and copies every title, so chooseEntry calls it
// only while the menu has no kept place.
console::Whereabouts menuPlace(const MenuLayout& menu) {
  std::vector<console::Whereabouts::Entry> entries;
  entries.reserve(static_cast<std::size_t>(menu.list.count));
  for (int i = 1; i <= menu.list.count; ++i) entries.push_back({i, menu.list.entry(i).title});
  return console::Whereabouts::menuOf(menu.name, std::move(entries));
}

// Shows the menu until a number in 0..count is chosen, and returns it in `selection`.
std::int16_t chooseEntry(Browser& browser, const MenuLayout& menu) {
  console::TextScreen& screen = browser.screen;
  for (;;) {
    drawMenu(browser, menu);
    // Taking the kept place out empties its slot until setPlace moves the menu's place back there.
    // After a wrong number, for example, setting the error place stores the menu's place, and the
    // next turn of the loop takes it out again instead of rebuilding it.
    console::Whereabouts& kept = browser.state.menuPlaces[static_cast<std::size_t>(menu.name)];
    setPlace(browser, kept.kind == console::Whereabouts::Kind::menu ? std::exchange(kept, {})
                                                                     : menuPlace(menu));
    at(browser.errors, menu.prompt);
    setPromptColours(screen);
    screen.moveCursor(2, 20);
    at(browser.errors, menu.input);
    long double value = console::inputNumber(screen, browser.keys, menuPrompt);
    at(browser.errors, menu.selection);
    // Stored before the range check, so `state.selection` can hold an out-of-range number while
    // the error screen is up; callers get only a checked one.
    browser.state.selection = console::roundToSelection(value, browser.errors);
    browser.errors.pollBreak();
    // Done on both paths, so neither the error text nor the caller's next screen is written in the
    // prompt colours.
    setNormalColours(screen);
    std::int16_t selection = browser.state.selection;
    // 0 passes although no entry has it: with 18 entries, 0 to 18 return, while -1 or 19 leads to
    // the error screen.
    if (selection >= 0 && selection <= menu.list.count) return selection;
    at(browser.errors, menu.errorScreen);
    setPlace(browser, console::Whereabouts::choiceErrorIn(menu.name));
    screen.clearScreen();
    screen.moveCursor(10, menu.errorColumn);
    screen.writeText(errorText);
    screen.newLine();
    waitForAnyKey(browser);
  }
}

}  // namespace

void generalTopicsMenu(Browser& browser) {
  // This menu has no heading, so drawMenu never marks `heading_`; generalEntries only fills the
  // field.
  const MenuLayout menu{console::Whereabouts::Menu::generalTopics,
                        browser.state.generalTopics,
                        std::nullopt,
                        5,
                        20,
                        Place::generalEntries,
                        Place::generalEntries,
                        Place::generalFrame,
                        Place::generalPrompt,
                        Place::generalInput,
                        Place::generalSelection,
                        Place::generalErrorScreen};
  if (chooseEntry(browser, menu) == 0) quitBrowser(browser);
}

std::int16_t degreeProgramsMenu(Browser& browser) {
  const MenuLayout menu{console::Whereabouts::Menu::degreePrograms,
                        browser.state.degreePrograms,
                        programsHeading,
                        7,
                        25,
                        Place::programsHeading,
                        Place::programsEntries,
                        Place::programsFrame,
                        Place::programsPrompt,
                        Place::programsInput,
                        Place::programsSelection,
                        Place::programsErrorScreen};
  std::int16_t selection = chooseEntry(browser, menu);
  if (selection == 0) return 0;
  browser.state.currentRecord =
      static_cast<std::int16_t>(menu.list.entry(selection).recordNumber + 1);
  browser.screen.clearScreen();
  browser.screen.newLine();
  return selection;
}

}  // namespace browser
