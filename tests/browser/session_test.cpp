// Sessions as values: each owns its screen, files and run-time error state, takes the
// handbook by path, and leaves the process as it found it.

#include "browser/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <thread>

#include "browser_fixture.h"
#include "console/scripted_keys.h"
#include "support/temp_dir.h"

namespace {

using console::SessionEnd;

std::string handbookWithTopicOne(const std::string& line) {
  std::string bytes(121 * 70, ' ');
  bytes.replace(118 * 70, line.size(), line);
  bytes.replace(119 * 70, 3, "SSS");
  return bytes;
}

// Keys given in advance, and a rendezvous with another session at one chosen wait.
class MeetingKeys : public console::ScriptedKeys {
 public:
  MeetingKeys(std::string_view typed, int meetAt, std::barrier<>& meeting)
      : meetAt_(meetAt), meeting_(meeting) {
    type(typed);
  }
  void show(const console::TextScreen&, const console::Whereabouts&) override {
    if (++waits_ == meetAt_) meeting_.arrive_and_wait();
  }

 private:
  int waits_ = 0;
  int meetAt_;
  std::barrier<>& meeting_;
};

TEST(Session, TwoSessionsSideBySideKeepTheirOwnFaultsPlacesAndFiles) {
  test_support::TempDir dir("session-test");
  std::ofstream(dir / "one.rnd", std::ios::binary) << handbookWithTopicOne("FIRST HANDBOOK");
  std::ofstream(dir / "two.rnd", std::ios::binary) << handbookWithTopicOne("SECOND HANDBOOK");
  std::barrier meeting(2);
  // Both reach their menus; then one faults (error 6 at the menu's conversion) while the
  // other reads its topic and ends in order.
  MeetingKeys faulting(" 40000\r", 2, meeting);
  MeetingKeys reading(" 1\r 0\r ", 2, meeting);
  browser::Session first(faulting, {(dir / "one.rnd").string(), std::nullopt});
  browser::Session second(reading, {(dir / "two.rnd").string(), std::nullopt});
  SessionEnd firstEnd{}, secondEnd{};
  std::thread other([&] { secondEnd = second.run(); });
  firstEnd = first.run();
  other.join();

  EXPECT_EQ(firstEnd, SessionEnd::runTimeError);
  EXPECT_NE(first.screen().dump().find("Error 6  at pgm-ctr: 34"), std::string::npos);
  EXPECT_EQ(secondEnd, SessionEnd::orderly);
  EXPECT_NE(second.screen().dump().find("CORVANE LEARNING NETWORK"), std::string::npos);
  EXPECT_EQ(second.errors().pendingFault(), 0);
  EXPECT_EQ(first.openFiles(), 0u);
  EXPECT_EQ(second.openFiles(), 0u);
}

TEST(Session, OneAfterAnotherEachStartsClean) {
  test_support::TempDir dir("session-test");
  std::ofstream(dir / "hb.rnd", std::ios::binary) << handbookWithTopicOne("TOPIC ONE");
  const std::string path = (dir / "hb.rnd").string();
  const std::filesystem::path here = std::filesystem::current_path();

  console::ScriptedKeys faulting;
  faulting.type(" 40000\r");
  browser::Session first(faulting, {path, std::nullopt});
  EXPECT_EQ(first.run(), SessionEnd::runTimeError);
  EXPECT_EQ(first.run(), SessionEnd::runTimeError);  // once only

  browser_test::RecordingKeys keys;
  keys.type(" 1\r");
  browser::Session second(keys, {path, std::nullopt});
  EXPECT_EQ(second.run(), SessionEnd::inputEnded);
  EXPECT_EQ(keys.snapshots.back().text(2, 1, 12), "   TOPIC ONE");
  EXPECT_EQ(second.errors().pendingFault(), 0);
  // The handbook was found by its path alone; nothing was created where the tests run.
  EXPECT_EQ(std::filesystem::current_path(), here);
  EXPECT_FALSE(std::filesystem::exists(here / "HBFILE.RND"));
}

TEST(Session, ErrorsAreReportedWithThePathsOwnProblem) {
  test_support::TempDir dir("session-test");
  struct Case {
    std::string path;
    std::string report;
  };
  const Case cases[] = {
      {(dir / "missing-dir" / "hb.rnd").string(), "Error 76  at pgm-ctr: 11"},
      {dir.path().string(), "Error 51  at pgm-ctr: 11"},
      {(dir / "gone.rnd").string(), "Error 53  at pgm-ctr: 11"},  // never created
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    console::ScriptedKeys keys;
    browser::Session session(keys, {c.path, std::nullopt});
    EXPECT_EQ(session.run(), SessionEnd::runTimeError);
    EXPECT_NE(session.screen().dump().find(c.report), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "gone.rnd"));
}

// A front end on which no key ever comes within a limit.
class SilentKeys : public console::ScriptedKeys {
 public:
  std::optional<console::Millis> limitSeen;
  std::optional<console::KeyWord> waitKey(std::optional<console::Millis> limit) override {
    if (remaining() > 0) return ScriptedKeys::waitKey(limit);
    limitSeen = limit;
    if (!limit) throw console::InputEnded{};
    return std::nullopt;
  }
};

TEST(Session, TheIdleLimitEndsAWaitThatGetsNoKey) {
  test_support::TempDir dir("session-test");
  std::ofstream(dir / "hb.rnd", std::ios::binary) << handbookWithTopicOne("TOPIC ONE");
  SilentKeys keys;
  keys.type(" ");  // past the title page; then nothing comes at the menu
  browser::Session session(keys, {(dir / "hb.rnd").string(), console::Millis{90000}});
  EXPECT_EQ(session.run(), SessionEnd::idle);
  EXPECT_EQ(keys.limitSeen, console::Millis{90000});
  EXPECT_NE(session.screen().dump().find("SELECT? "), std::string::npos);
  EXPECT_EQ(session.openFiles(), 0u);
}

}  // namespace
