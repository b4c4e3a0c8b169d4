// Where the student is, as the session tells its front end at every wait and at the end:
// a walk of a small handbook step by step, and the walk of the sample handbook against
// its own markers.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "browser_fixture.h"
#include "handbook/record_map.h"

namespace {

using browser_test::BrowserTest;
using browser_test::record;
using browser_test::Snapshot;
using console::Whereabouts;
using Menu = Whereabouts::Menu;

std::vector<Whereabouts::Entry> entriesOf(std::span<const handbook::MapEntry> map) {
  std::vector<Whereabouts::Entry> entries;
  for (std::size_t i = 0; i < map.size(); ++i) {
    entries.push_back({static_cast<int>(i) + 1, std::string(map[i].title)});
  }
  return entries;
}

const Whereabouts generalMenu =
    Whereabouts::menuOf(Menu::generalTopics, entriesOf(handbook::generalTopicMap));
const Whereabouts programsMenu =
    Whereabouts::menuOf(Menu::degreePrograms, entriesOf(handbook::degreeProgramMap));

Whereabouts topic(int number, int page) {
  return Whereabouts::reading(
      Menu::generalTopics, number,
      std::string(handbook::generalTopicMap[static_cast<std::size_t>(number - 1)].title), page);
}
Whereabouts program(int number, int page) {
  return Whereabouts::reading(
      Menu::degreePrograms, number,
      std::string(handbook::degreeProgramMap[static_cast<std::size_t>(number - 1)].title), page);
}

// The places of the waits, each repeated as often as it waits in a row.
struct Stay {
  Whereabouts place;
  int waits = 1;
};
std::vector<Whereabouts> expand(const std::vector<Stay>& stays) {
  std::vector<Whereabouts> places;
  for (const Stay& stay : stays) places.insert(places.end(), stay.waits, stay.place);
  return places;
}
std::vector<Whereabouts> placesOf(const std::vector<Snapshot>& snapshots) {
  std::vector<Whereabouts> places;
  for (const Snapshot& snapshot : snapshots) places.push_back(snapshot.place);
  return places;
}

// Every menu place lists its entries as the screen shows them: the number from column 12
// (after the sign position) and the title from column 17.
void expectMenusAsShown(const std::vector<Snapshot>& snapshots) {
  for (const Snapshot& snapshot : snapshots) {
    if (snapshot.place.kind != Whereabouts::Kind::menu) continue;
    // The frame's line end scrolled the menu up a row.
    const int firstRow = snapshot.place.menu == Menu::generalTopics ? 5 : 7;
    for (const Whereabouts::Entry& entry : snapshot.place.entries) {
      const std::string number = std::to_string(entry.number);
      EXPECT_EQ(snapshot.text(firstRow + entry.number - 1, 13, number.size()), number);
      EXPECT_EQ(snapshot.text(firstRow + entry.number - 1, 17, entry.title.size()), entry.title);
    }
  }
}

// Topic 1: two pages. Topic 4: a page, the menu marker, the rest of that page. Program 1:
// two pages.
browser_test::Records walkHandbook() {
  return {{119, "TOPIC ONE PAGE ONE"},       {120, "PPP"},
          {121, "TOPIC ONE PAGE TWO"},       {122, "SSS"},
          {199, "BEFORE THE MENU"},          {200, "MMM"},
          {201, "AFTER THE MENU"},           {202, "SSS"},
          {765, "GENERAL STUDIES PAGE ONE"}, {766, "PPP"},
          {767, "GENERAL STUDIES PAGE TWO"}, {768, "SSS"}};
}

TEST_F(BrowserTest, ThePlaceAtEveryWaitFollowsTheWalk) {
  writeHandbook(walkHandbook());
  const std::string typed =
      " "          // title page
      "1\r  "      // topic 1, both pages
      "18\r "      // a choice out of range
      "4\r "       // topic 4 to its menu marker
      "7\r "       // a choice out of range at the degree-programs menu
      "0\r "       // back into topic 4, on to its end
      "4\r 1\r  "  // topic 4 again, program 1, both pages
      "\r ";       // the closing screen and its key
  EXPECT_EQ(run(typed), console::SessionEnd::orderly);
  const std::vector<Stay> expected = {
      {Whereabouts::titlePage()},
      {generalMenu, 2},
      {topic(1, 1)},
      {topic(1, 2)},
      {generalMenu, 3},
      {Whereabouts::choiceErrorIn(Menu::generalTopics)},
      {generalMenu, 2},
      {topic(4, 1)},
      {programsMenu, 2},
      {Whereabouts::choiceErrorIn(Menu::degreePrograms)},
      {programsMenu, 2},
      {topic(4, 2)},  // back with 0: the text goes on over the menu, a new screen of it
      {generalMenu, 2},
      {topic(4, 1)},
      {programsMenu, 2},
      {program(1, 1)},
      {program(1, 2)},
      {generalMenu, 1},
      {Whereabouts::closing()},
  };
  EXPECT_EQ(placesOf(keys.snapshots), expand(expected));
  EXPECT_EQ(keys.finalPlace, Whereabouts::closing());
  EXPECT_EQ(session->place(), Whereabouts::closing());
  expectMenusAsShown(keys.snapshots);

  // What each reading wait's screen shows.
  struct Shows {
    std::size_t wait;
    int row;
    std::string text;
  };
  const Shows shows[] = {
      {3, 2, "TOPIC ONE PAGE ONE"},        {4, 2, "TOPIC ONE PAGE TWO"},
      {11, 2, "BEFORE THE MENU"},          {17, 3, "AFTER THE MENU"},
      {23, 2, "GENERAL STUDIES PAGE ONE"}, {24, 2, "GENERAL STUDIES PAGE TWO"},
  };
  for (const Shows& s : shows) {
    ASSERT_LT(s.wait, keys.snapshots.size());
    EXPECT_EQ(keys.snapshots[s.wait].text(s.row, 1, 73), "   " + record(s.text))
        << console::describe(keys.snapshots[s.wait].place);
  }
  EXPECT_EQ(keys.snapshots[17].text(4, 18, 13), "FOR MORE DETA");  // over the menu picture
  EXPECT_EQ(keys.snapshots[8].text(10, 20, 27), " ERROR -- PLEASE TRY AGAIN.");
}

TEST_F(BrowserTest, PagesCountFromOneAndAfterEachPageMarker) {
  // Two page markers in a row make an empty page; a marker first makes the first page empty.
  writeHandbook(
      {{119, "PPP"}, {120, "ONE"}, {121, "PPP"}, {122, "PPP"}, {123, "FOUR"}, {124, "SSS"}});
  run(" 1\r    ");
  const std::vector<Stay> expected = {{Whereabouts::titlePage()},
                                      {generalMenu, 2},
                                      {topic(1, 1)},
                                      {topic(1, 2)},
                                      {topic(1, 3)},
                                      {topic(1, 4)},
                                      {generalMenu}};
  EXPECT_EQ(placesOf(keys.snapshots), expand(expected));
}

TEST_F(BrowserTest, TheFinalPlaceReachesTheFrontEndAtTheEnd) {
  struct Case {
    std::string name;
    browser_test::Records records;
    std::string typed;
    console::SessionEnd end;
    Whereabouts place;
  };
  const Case cases[] = {
      {"a runaway text",
       {{598, "NO END MARKER FOLLOWS"}},
       " 17\r",
       console::SessionEnd::runTimeError,
       Whereabouts::runTimeError(63)},
      {"a typed number out of range",
       {},
       " 40000\r",
       console::SessionEnd::runTimeError,
       Whereabouts::runTimeError(6)},
      {"keys that run out at a page", walkHandbook(), " 1\r", console::SessionEnd::inputEnded,
       topic(1, 1)},
      {"keys that run out at the title page",
       {},
       "",
       console::SessionEnd::inputEnded,
       Whereabouts::titlePage()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeHandbook(c.records);
    keys.snapshots.clear();
    keys.finalPlace.reset();
    EXPECT_EQ(run(c.typed), c.end);
    EXPECT_EQ(keys.finalPlace, c.place);
    EXPECT_EQ(session->place(), c.place);
  }
}

TEST(Place, AHandbookThatCannotBeOpenedEndsInARunTimeError) {
  test_support::TempDir dir("place-test");
  browser_test::RecordingKeys keys;
  browser::Session session(keys, {(dir / "missing-dir" / "hb.rnd").string(), std::nullopt});
  EXPECT_EQ(session.run(), console::SessionEnd::runTimeError);
  EXPECT_TRUE(keys.snapshots.empty());
  EXPECT_EQ(keys.finalPlace, Whereabouts::runTimeError(76));
}

// The sample handbook, read as records: what each text holds is known from its markers.
class SampleHandbook {
 public:
  SampleHandbook() {
    std::ifstream in(BINARY_DIR "/HBFILE.RND", std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
  }
  bool loaded() const { return !bytes_.empty(); }
  std::string marker(int number) const {
    std::size_t at = static_cast<std::size_t>(number - 1) * 70;
    return at + 3 <= bytes_.size() ? bytes_.substr(at, 3) : std::string();
  }

 private:
  std::string bytes_;
};

// Reads one text from its first record to its end marker: a key at each wait, and the
// place each wait must tell. At a menu marker, `atMenu` is typed (a program's number and
// Enter, or Enter alone to go back), and `next` reads the program chosen, if any.
struct Walk {
  std::string typed;
  std::vector<Whereabouts> places;
};
void readText(const SampleHandbook& sample, const handbook::MapEntry& entry,
              const std::function<Whereabouts(int page)>& place, Walk& walk, int chosen = 0) {
  int page = 1;
  for (int record = handbook::firstRecordOf(entry);; ++record) {
    const std::string kind = sample.marker(record);
    if (kind != "PPP" && kind != "MMM" && kind != "SSS") continue;
    walk.places.push_back(place(page));
    walk.typed += ' ';
    if (kind == "SSS") return;
    if (kind == "PPP") ++page;
    if (kind == "MMM") {
      ++page;  // back with 0, or on to a program's first page
      const std::string choice = chosen == 0 ? "" : std::to_string(chosen);
      walk.places.insert(walk.places.end(), choice.size() + 1, programsMenu);
      walk.typed += choice + "\r";
      if (chosen != 0) {
        readText(
            sample, handbook::degreeProgramMap[static_cast<std::size_t>(chosen - 1)],
            [chosen](int p) { return program(chosen, p); }, walk);
        return;  // a program ends at its own end marker
      }
    }
  }
}

TEST(Place, TheWalkOfTheSampleHandbook) {
  SampleHandbook sample;
  ASSERT_TRUE(sample.loaded()) << BINARY_DIR "/HBFILE.RND";
  Walk walk{" ", {Whereabouts::titlePage()}};
  auto choose = [&](int number) {
    const std::string typed = std::to_string(number);
    walk.places.insert(walk.places.end(), typed.size() + 1, generalMenu);
    walk.typed += typed + "\r";
  };
  // Every topic in turn, going back from the degree-programs menu; then topic 4 again for
  // each program.
  for (int number = 1; number <= static_cast<int>(handbook::generalTopicMap.size()); ++number) {
    choose(number);
    readText(
        sample, handbook::generalTopicMap[static_cast<std::size_t>(number - 1)],
        [number](int page) { return topic(number, page); }, walk);
  }
  for (int chosen = 1; chosen <= static_cast<int>(handbook::degreeProgramMap.size()); ++chosen) {
    choose(4);
    readText(
        sample, handbook::generalTopicMap[3], [](int page) { return topic(4, page); }, walk,
        chosen);
  }
  walk.places.push_back(generalMenu);
  walk.places.push_back(Whereabouts::closing());
  walk.typed += "\r ";

  browser_test::RecordingKeys keys;
  keys.type(walk.typed);
  browser::Session session(keys, {BINARY_DIR "/HBFILE.RND", std::nullopt});
  EXPECT_EQ(session.run(), console::SessionEnd::orderly);
  std::vector<Whereabouts> told = placesOf(keys.snapshots);
  ASSERT_EQ(told.size(), walk.places.size());
  for (std::size_t i = 0; i < told.size(); ++i) {
    ASSERT_EQ(told[i], walk.places[i]) << "wait " << i << ": " << console::describe(told[i])
                                       << " instead of " << console::describe(walk.places[i]);
  }
  EXPECT_EQ(keys.finalPlace, Whereabouts::closing());
  expectMenusAsShown(keys.snapshots);
  // The first page of a topic shows its title, as the place names it.
  for (const Snapshot& snapshot : keys.snapshots) {
    if (snapshot.place.kind == Whereabouts::Kind::reading && snapshot.place.page == 1 &&
        snapshot.place.menu == Menu::generalTopics) {
      EXPECT_NE(snapshot.screen.dump().find(snapshot.place.title), std::string::npos)
          << console::describe(snapshot.place);
    }
  }
}

}  // namespace
