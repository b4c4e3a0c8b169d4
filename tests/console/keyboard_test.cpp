// The session's key source: keys typed ahead are taken before anything is shown, and each
// wait that shows hands the front end the screen and the place as they stand.

#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/scripted_keys.h"

namespace {

using console::KeyWord;
using console::TextScreen;
using console::Whereabouts;

// Keys that arrive in bursts: each burst is typed ahead of the wait that reads its first
// key. Remembers what each show was given.
class BurstKeys : public console::FrontEnd {
 public:
  explicit BurstKeys(std::vector<std::string> bursts) : bursts_(bursts.begin(), bursts.end()) {}
  struct Shown {
    std::string row1;
    Whereabouts place;
  };
  std::vector<Shown> shows;
  int waits = 0;

  void show(const TextScreen& screen, const Whereabouts& place) override {
    shows.push_back({screen.rowCodes(1), place});
  }
  std::optional<KeyWord> pollKey() override {
    if (ahead_.empty()) return std::nullopt;
    KeyWord key = ahead_.front();
    ahead_.pop_front();
    return key;
  }
  std::optional<KeyWord> waitKey(std::optional<console::Millis>) override {
    ++waits;
    if (bursts_.empty()) throw console::InputEnded{};
    for (char c : bursts_.front()) ahead_.push_back(static_cast<std::uint8_t>(c));
    bursts_.pop_front();
    return pollKey();
  }
  void end(const TextScreen&, const Whereabouts&, console::SessionEnd) noexcept override {}

 private:
  std::deque<std::string> bursts_;
  std::deque<KeyWord> ahead_;
};

TEST(Keyboard, KeysTypedAheadAreTakenBeforeTheScreenIsShown) {
  TextScreen screen;
  Whereabouts place = Whereabouts::titlePage();
  BurstKeys frontEnd({"abc", "d"});
  console::Keyboard keys(frontEnd, screen, place);
  std::string taken;
  for (int i = 0; i < 4; ++i) {
    if (i == 1) place = Whereabouts::closing();  // moves on while keys are waiting
    KeyWord key = keys.waitKey();
    taken += static_cast<char>(key);
    screen.writeByte(static_cast<std::uint8_t>(key));
  }
  EXPECT_EQ(taken, "abcd");
  // One show before each burst, with the screen and the place of that moment.
  ASSERT_EQ(frontEnd.shows.size(), 2u);
  EXPECT_EQ(frontEnd.shows[0].row1.substr(0, 4), "    ");
  EXPECT_EQ(frontEnd.shows[0].place, Whereabouts::titlePage());
  EXPECT_EQ(frontEnd.shows[1].row1.substr(0, 4), "abc ");
  EXPECT_EQ(frontEnd.shows[1].place, Whereabouts::closing());
  EXPECT_EQ(frontEnd.waits, 2);
  EXPECT_THROW(keys.waitKey(), console::InputEnded);
}

TEST(Keyboard, AWaitWithoutAKeyEndsAtTheIdleLimit) {
  struct Silent : console::ScriptedKeys {
    std::optional<KeyWord> waitKey(std::optional<console::Millis>) override { return {}; }
  } frontEnd;
  TextScreen screen;
  const Whereabouts place;
  console::Keyboard keys(frontEnd, screen, place, console::Millis{5});
  EXPECT_THROW(keys.waitKey(), console::IdleLimitReached);
}

TEST(Whereabouts, DescribesThePlaceInOneLine) {
  using Menu = Whereabouts::Menu;
  struct Case {
    Whereabouts place;
    std::string line;
  };
  const Case cases[] = {
      {Whereabouts::titlePage(), "Title page"},
      {Whereabouts::menuOf(Menu::generalTopics, {{1, "INTRODUCTION"}}), "General topics"},
      {Whereabouts::menuOf(Menu::degreePrograms, {}), "Degree programs"},
      {Whereabouts::reading(Menu::generalTopics, 17, "TUITION AND FEES FOR 1990-91", 1),
       "Topic 17: TUITION AND FEES FOR 1990-91, page 1"},
      {Whereabouts::reading(Menu::degreePrograms, 1, "GENERAL STUDIES", 2),
       "Program 1: GENERAL STUDIES, page 2"},
      // Titles are code page 437; the line is UTF-8.
      {Whereabouts::reading(Menu::generalTopics, 3, "CAF\x90 \xCD", 4),
       "Topic 3: CAF\u00c9 \u2550, page 4"},
      {Whereabouts::choiceErrorIn(Menu::generalTopics), "General topics: choice out of range"},
      {Whereabouts::choiceErrorIn(Menu::degreePrograms), "Degree programs: choice out of range"},
      {Whereabouts::closing(), "Closing screen"},
      {Whereabouts::runTimeError(63), "Run-time error 63"},
  };
  for (const Case& c : cases) EXPECT_EQ(console::describe(c.place), c.line);
}

}  // namespace
