#pragma once
// The information browser: its state, the devices it works on, and its entry.

#include <cstdint>
#include <string_view>

#include "browser/topic_lists.h"
#include "console/keyboard.h"
#include "console/text_screen.h"
#include "handbook/record_file.h"

namespace browser {

inline constexpr std::int16_t handbookFileNumber = 1;
inline constexpr std::string_view handbookFileName = "HBFILE.RND";

struct BrowserState {
  TopicList generalTopics;
  TopicList degreePrograms;
  std::int16_t selection = 0;
  std::int16_t currentRecord = 0;
  handbook::FieldView recordText;  // bound once at start-up, shows the record last read
};

// What the browser works on: the screen, the keys, the open files, and its state.
struct Browser {
  console::TextScreen& screen;
  console::Keyboard& keys;
  handbook::OpenFileTable& files;
  BrowserState state{};
};

// Start-up and the main loop. Never returns: ends through endProgram or a run-time error.
[[noreturn]] void runBrowser(Browser& browser);

// How a run of the browser ended.
enum class SessionEnd { orderly, runTimeError, keysExhausted, terminalGone };

// Runs the browser to its end. A run-time error is reported into the grid as the console
// reports it; every record file is closed afterwards.
SessionEnd runSession(console::TextScreen& screen, console::Keyboard& keys,
                      handbook::OpenFileTable& files);

}  // namespace browser
