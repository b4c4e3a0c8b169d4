// The whole browser, on the sample handbook with a fuzzed patch (or on fuzzed bytes alone),
// driven by scripted keys. Whatever the file holds, the session ends, leaves the file as it
// was (bytes and modification time), and has closed every file it opened.

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "browser/session.h"
#include "console/scripted_keys.h"
#include "fuzz_check.h"
#include "support/temp_dir.h"
#include "tools/hbfile/source_format.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The sample handbook, built once from its source, and a private directory for the file.
struct Setting {
  std::string sample;
  test_support::TempDir* directory;  // removed at the exit
  fs::path handbook;
};

Setting& setting() {
  static Setting* made = [] {
    auto* s = new Setting;
    hbfile::BuildResult built =
        hbfile::buildRecordFile(readAll(fs::path(SOURCE_DIR) / "data" / "handbook.txt"));
    FUZZ_CHECK(built.ok() && !built.bytes.empty(), "the sample handbook does not build");
    s->sample = std::move(built.bytes);
    s->directory = new test_support::TempDir("browser-fuzz");
    s->handbook = *s->directory / "HBFILE.RND";
    std::atexit([] { delete setting().directory; });
    return s;
  }();
  return *made;
}

int openDescriptors() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Keys a student would press, so that short inputs reach the menus and the pages.
constexpr std::array<console::KeyWord, 16> kUsualKeys = {' ',
                                                         '\r',
                                                         '0',
                                                         '1',
                                                         '2',
                                                         '3',
                                                         '4',
                                                         '6',
                                                         '9',
                                                         '7',
                                                         8,
                                                         27,
                                                         '.',
                                                         'E',
                                                         console::extendedKey(console::scan::left),
                                                         console::extendedKey(console::scan::f1)};

}  // namespace

// The input: a byte of flags (1: patch the sample), a count of keys, the keys (below 128
// a usual key by its number, else that character), for a patch three bytes of offset, then
// the patch, or else the whole file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Setting& s = setting();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  auto take = [&](std::size_t count) {
    std::string_view taken = rest.substr(0, std::min(count, rest.size()));
    rest.remove_prefix(taken.size());
    return taken;
  };
  std::string_view flags = take(1);
  const bool patchTheSample = !flags.empty() && (flags[0] & 1) != 0;
  std::string_view count = take(1);
  std::deque<console::KeyWord> keys;
  for (unsigned char key : take(count.empty() ? 0 : static_cast<unsigned char>(count[0]) % 49)) {
    keys.push_back(key < 128 ? kUsualKeys[key % kUsualKeys.size()] : key);
  }
  std::string file;
  if (patchTheSample) {
    file = s.sample;
    std::size_t at = 0;
    for (unsigned char byte : take(3)) at = at * 256 + byte;
    at %= file.size() + 140;
    if (file.size() < at + rest.size()) file.resize(at + rest.size(), '\0');
    file.replace(at, rest.size(), rest);
  } else {
    file = std::string(rest);
  }
  {
    std::ofstream out(s.handbook, std::ios::binary | std::ios::trunc);
    out << file;
  }
  struct stat before {};
  FUZZ_CHECK(::stat(s.handbook.c_str(), &before) == 0, "the handbook is not there");
  const int descriptors = openDescriptors();

  console::ScriptedKeys front(std::move(keys));
  browser::Session session(front, {s.handbook.string(), std::nullopt});
  session.run();

  FUZZ_CHECK(session.openFiles() == 0, "files left open by the session");
  FUZZ_CHECK(openDescriptors() == descriptors, "descriptors left open");
  struct stat after {};
  FUZZ_CHECK(::stat(s.handbook.c_str(), &after) == 0, "the handbook is gone");
  FUZZ_CHECK(after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                 after.st_mtim.tv_nsec == before.st_mtim.tv_nsec && after.st_size == before.st_size,
             "the handbook was written");
  FUZZ_CHECK(readAll(s.handbook) == file, "the handbook's bytes changed");
  return 0;
}
