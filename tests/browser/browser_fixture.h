#pragma once
// Runs real browser sessions on a handbook made inside the test, with scripted keys, and
// keeps a picture of the screen at every wait for a key.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/session.h"
#include "console/scripted_keys.h"
#include "console/text_screen.h"
#include "support/temp_dir.h"

namespace browser_test {

// The screen as it stood at one wait, and where the student was.
struct Snapshot {
  console::TextScreen screen;
  console::Whereabouts place;
  std::string row(int r) const { return screen.rowCodes(r); }
  std::string text(int r, int column, std::size_t length) const {
    return screen.rowCodes(r).substr(static_cast<std::size_t>(column - 1), length);
  }
  std::uint8_t attribute(int r, int column) const { return screen.cell(r, column).attribute; }
};

// A scripted front end that keeps a picture of the screen and the place at every wait,
// and the final place.
class RecordingKeys : public console::ScriptedKeys {
 public:
  std::vector<Snapshot> snapshots;
  std::optional<console::Whereabouts> finalPlace;
  void show(const console::TextScreen& screen, const console::Whereabouts& place) override {
    snapshots.push_back(Snapshot{screen, place});
  }
  void end(const console::TextScreen&, const console::Whereabouts& place,
           console::SessionEnd) noexcept override {
    finalPlace = place;
  }
};

// A handbook: records by number, each padded with blanks to 70 bytes.
using Records = std::map<int, std::string>;

inline std::string record(std::string text) {
  text.resize(70, ' ');
  return text;
}

class BrowserTest : public ::testing::Test {
 protected:
  std::string handbookPath() const { return (dir_ / "HBFILE.RND").string(); }

  void writeHandbook(const Records& records) {
    std::string bytes;
    for (const auto& [number, text] : records) {
      std::size_t at = static_cast<std::size_t>(number - 1) * 70;
      if (bytes.size() < at + 70) bytes.resize(at + 70, '\0');
      bytes.replace(at, 70, record(text));
    }
    std::ofstream(handbookPath(), std::ios::binary) << bytes;
  }

  // Types the keys, runs a new session to its end, and returns how it ended.
  console::SessionEnd run(std::string_view typed,
                          handbook::IfMissing ifMissing = handbook::IfMissing::fail) {
    keys.type(typed);
    session.emplace(keys, browser::SessionOptions{handbookPath(), std::nullopt, ifMissing});
    return session->run();
  }
  // The screen of the last session run.
  const console::TextScreen& screen() const { return session->screen(); }

  test_support::TempDir dir_{"browser-test"};
  RecordingKeys keys;
  std::optional<browser::Session> session;
};

}  // namespace browser_test
