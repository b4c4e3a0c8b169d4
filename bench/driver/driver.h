#pragma once
// What the figures of bench_driver share: the rows they print, the programs they run on
// ptys, and the profilers they run them under. Each figure has a file of its own here, named
// after it; main.cpp says which command runs which.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/journeys.h"
#include "tests/support/pty_program.h"
#include "tests/support/temp_dir.h"

namespace bench {

using std::chrono::milliseconds;
using test_support::PtyProgram;
using test_support::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;  // every figure is the median of this many runs

// ---------------------------------------------------------------------------------------
// Rows: figure, measure, value, compared with, target, result (MET, MISS or info), tab
// separated; bench/run lays them out as a table.

struct Row {
  std::string figure;
  std::string measure;
  std::string value;
  std::string reference;
  std::string target;
  std::string result;
};

void emit(const Row& row);
std::string fixed(double value, int decimals);
std::string verdict(bool met);
std::string ratioText(std::size_t part, std::size_t whole);
std::string ratioText(double part, double whole);
// Escapes and control bytes made readable, for HBBENCH_SHOW.
std::string visible(std::string_view bytes);

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);
// The number after `key` on its line of /proc/PID/FILE ("syscw:" in io, "Pss:" in
// smaps_rollup); -1 when there is none.
long procNumber(pid_t pid, const std::string& file, const std::string& key);
// Counts the occurrences of `text` in `haystack` from `from` on.
std::size_t countOf(std::string_view haystack, std::string_view text, std::size_t from = 0);

// ---------------------------------------------------------------------------------------
// Sessions: the browser and the peers on ptys of their own, 80x25.

// The terminal most figures run on: xterm-256color in a UTF-8 locale.
extern const std::vector<std::string> kTerminal;

// A working directory holding a copy of the handbook, as the browser expects to find it.
struct HandbookDir {
  TempDir dir{"hbbench"};
  explicit HandbookDir(const std::string& handbookFile, std::optional<std::string> bytes = {});
  std::string path() const { return dir.path().string(); }
};

// Throws unless the program is running.
void requireStarted(const PtyProgram& program, const std::vector<std::string>& command);
[[noreturn]] void giveUp(const PtyProgram& session, const std::string& what);
// The browser at its title page, then (with `toMenu`) at the menu's line input.
void browserTo(PtyProgram& session, bool toMenu, milliseconds limit);
// The curses peer draws no frame markers: its screens are recognised by their text.
void cursesTo(PtyProgram& session, bool toMenu, milliseconds limit,
              milliseconds quiet = milliseconds(100));

// A program run in a handbook directory: the browser, or the curses peer.
struct Target {
  std::vector<std::string> command;
  bool browser;
};

// Runs the program under `prefix` (a profiler), echoes `keys` keys at the menu, ends.
void profiledRun(const std::vector<std::string>& prefix, const Target& target,
                 const std::string& handbook, int keys);

// The session's frames, for the curses peer's session: its title page, then its menu.
struct SessionFrames {
  TempDir dir{"hbbench"};
  std::string path = dir.file("session.frames");
  explicit SessionFrames(const std::string& handbook);
};

// The bytes the real browser sends after each key of the journey, typed one at a time,
// each waited for until the browser rests; [0] is what it sent before the first key. The
// hand-back at the end is no frame and is left out; the take-over of the terminal at the
// start is counted with the first paint. Also the most write() calls of a frame, the
// take-over's own write left out.
struct ProductRun {
  std::vector<std::size_t> bytes;
  std::vector<std::string> text;  // each frame's bytes
  long mostWrites = 0;
};

// `rested`, when given, is called each time the browser rests: with 0 before the first key,
// then with the number of keys typed.
ProductRun runProduct(const std::string& handbookApp, const std::string& handbook,
                      const Journey& journey, const std::vector<std::string>& environment,
                      const std::vector<std::string>& prefix = {},
                      const std::function<void(std::size_t keys)>& rested = {});

// ---------------------------------------------------------------------------------------
// Profilers

// The total of a callgrind output file; -1 when it has none.
long callgrindTotal(const std::string& file);
// Instructions of a whole run echoing `keys` keys at the menu, or of the named function
// only (with what it calls).
long instructions(const Target& target, const std::string& handbook, int keys,
                  const std::string& function);
// System calls of a run, by name: `run` is given the command under strace.
std::map<std::string, long> systemCalls(
    const std::vector<std::string>& command,
    const std::function<void(const std::vector<std::string>&)>& run);
// The calls per key between two runs, as "name count, ..."; their sum goes to `total`.
std::string callsText(const std::map<std::string, long>& few,
                      const std::map<std::string, long>& many, int keys, double* total);
// What a shell command prints on its standard output.
std::string commandOutput(const std::string& command);

// ---------------------------------------------------------------------------------------
// The figures, one file each.

// 1. bytes_per_frame.cpp
void journeys(const std::string& handbookApp, const std::string& cursesPlay,
              const std::string& naivePlay, const std::string& handbook);
void showJourney(const std::string& name, const std::string& handbook, const std::string& out);
// 2. burst.cpp
void burst(const std::string& handbookApp, const std::string& handbook);
// 3. frame_instructions.cpp, key_instructions.cpp, echo_keys.cpp
void frameInstructions(const std::string& handbookApp, const std::string& handbook);
void keyInstructions(const std::string& handbookApp, const std::string& handbook);
void keys(const std::string& handbookApp, const std::string& curses, const std::string& handbook);
// 4. idle.cpp
void idle(const std::string& handbookApp, const std::string& curses, const std::string& handbook);
// 5. memory.cpp
void memory(const std::string& handbookApp, const std::string& curses, const std::string& handbook,
            int count);
// 6. records.cpp
void records(const std::string& recordBench);
// 7. runaway.cpp
void runaway(const std::string& handbookApp, const std::string& handbook);
// 8. hbfile.cpp
void hbfile(const std::string& script, const std::string& buildDir);

}  // namespace bench
