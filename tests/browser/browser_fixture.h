#pragma once
// Runs the real browser on a handbook made inside the test, with scripted keys, and keeps
// a picture of the screen at every wait for a key.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "console/keyboard.h"
#include "console/text_screen.h"
#include "handbook/record_file.h"

namespace browser_test {

// The screen as it stood at one wait.
struct Snapshot {
  console::TextScreen screen;
  std::string row(int r) const { return screen.rowCodes(r); }
  std::string text(int r, int column, std::size_t length) const {
    return screen.rowCodes(r).substr(static_cast<std::size_t>(column - 1), length);
  }
  std::uint8_t attribute(int r, int column) const { return screen.cell(r, column).attribute; }
};

class RecordingKeys : public console::ScriptedKeys {
 public:
  explicit RecordingKeys(const console::TextScreen& screen) : screen_(screen) {}
  std::vector<Snapshot> snapshots;

 protected:
  void onWait() override { snapshots.push_back(Snapshot{screen_}); }

 private:
  const console::TextScreen& screen_;
};

// A handbook: records by number, each padded with blanks to 70 bytes.
using Records = std::map<int, std::string>;

inline std::string record(std::string text) {
  text.resize(70, ' ');
  return text;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("browser-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    std::filesystem::remove_all(dir_);
  }

  void writeHandbook(const Records& records) {
    std::string bytes;
    for (const auto& [number, text] : records) {
      std::size_t at = static_cast<std::size_t>(number - 1) * 70;
      if (bytes.size() < at + 70) bytes.resize(at + 70, '\0');
      bytes.replace(at, 70, record(text));
    }
    std::ofstream(dir_ / "HBFILE.RND", std::ios::binary) << bytes;
  }

  // Types the keys, runs the browser to its end, and returns how it ended.
  browser::SessionEnd run(std::string_view typed) {
    keys.type(typed);
    return browser::runSession(screen, keys, files);
  }

  std::filesystem::path dir_;
  console::TextScreen screen;
  handbook::OpenFileTable files;
  RecordingKeys keys{screen};

 private:
  std::filesystem::path saved_;
  static inline int counter_ = 0;
};

}  // namespace browser_test
