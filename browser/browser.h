#pragma once
// The information browser: its state, what it works on, and its entry.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "browser/topic_lists.h"
#include "console/keyboard.h"
#include "console/runtime_error.h"
#include "console/text_screen.h"
#include "console/whereabouts.h"
#include "handbook/record_file.h"
#include "handbook/record_kind.h"

namespace browser {

inline constexpr std::int16_t handbookFileNumber = 1;
inline constexpr std::string_view handbookFileName = "HBFILE.RND";
inline constexpr auto handbookRecordLength = static_cast<std::int16_t>(handbook::recordLength);

struct BrowserState {
  TopicList generalTopics;
  TopicList degreePrograms;
  std::int16_t selection = 0;
  std::int16_t currentRecord = 0;
  handbook::FieldView recordText;  // bound once at start-up, shows the record last read
  // Each menu's place once it has been shown, by console::Whereabouts::Menu: it holds a copy
  // of every title, and the menus are shown again and again.
  std::array<console::Whereabouts, 3> menuPlaces{};
};

// What the browser works on: the screen, the keys, the open files, the run-time error
// state, the handbook's path and the student's place, all owned by its session, and its
// own state. The place is set at each step before the wait that shows it (see
// console/whereabouts.h); the keys read it there.
struct Browser {
  console::TextScreen& screen;
  console::Keyboard& keys;
  handbook::OpenFileTable& files;
  console::ErrorState& errors;
  std::string_view handbookPath;
  console::Whereabouts& place;
  handbook::IfMissing ifMissing = handbook::IfMissing::fail;
  BrowserState state{};
};

// Makes `place` the student's place; a menu's place it takes over from is kept for the
// next time that menu is shown.
void setPlace(Browser& browser, console::Whereabouts&& place);
void setPlace(Browser& browser, const console::Whereabouts& place);

// Start-up and the main loop. Never returns: ends through endProgram or a run-time error.
[[noreturn]] void runBrowser(Browser& browser);

}  // namespace browser
