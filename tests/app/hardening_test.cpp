// The browser is built as a Debian package would be: stack protector, fortified libc
// calls, read-only relocations bound at start.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Only the hardened branch of the test calls this, hence maybe_unused for the other builds. If
// popen fails the result is empty, so each search of it fails rather than passing unnoticed.
[[maybe_unused]] std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

TEST(Hardening, TheBrowserCarriesDebiansHardening) {
#if !defined(HANDBOOK_HARDENED)
  // A skip shows up in the results, where an empty test body would count as a pass.
  GTEST_SKIP() << "a Debug or sanitizer build is not hardened";
#else
  struct Check {
    const char* what;
    const char* readelf;  // readelf's arguments
    const char* seen;
  };
  // Each `seen` is searched for anywhere in readelf's output. "_chk@" needs the '@' right after
  // it, so __stack_chk_fail cannot satisfy the fortify row.
  const Check checks[] = {
      {"relocations read-only after start", "-lW", "GNU_RELRO"},
      {"symbols bound at start", "-dW", "BIND_NOW"},
      {"a stack protector", "--dyn-syms -W", "__stack_chk_fail"},
      {"fortified libc calls", "--dyn-syms -W", "_chk@"},
  };
  for (const Check& check : checks) {
    std::string out =
        commandOutput(std::string("readelf ") + check.readelf + " " BINARY_DIR "/handbook 2>&1");
    EXPECT_NE(out.find(check.seen), std::string::npos) << check.what;
  }
#endif
}

}  // namespace
