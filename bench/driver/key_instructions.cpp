// 3. Instructions for a whole key: the walk typed into the browser under callgrind, which
// collects the whole program and dumps each time it enters poll(2), at the build make
// ships. A key's count is everything from the wait that took it to the wait after it: the
// key read, the session's work, the frame composed and written. The last key ends the
// session, so its count runs to the program's exit.
//
// For the key that costs the most, callgrind_annotate tells where its instructions went.
// With HBBENCH_KEEP naming a directory, every key's dumps of the first run are copied there
// as key-K.N (N counting a key's dumps from 1), for callgrind_annotate by hand.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "bench/driver/driver.h"

namespace bench {

namespace {

constexpr long kGoal = 40000;

// The dump files callgrind has written so far, by number; with `ended`, also the part up to
// the exit, which keeps the base name (callgrind makes that file at the start).
std::map<int, std::string> dumps(const std::string& directory, bool ended) {
  std::map<int, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("callgrind.out.", 0) != 0) continue;
    int number = std::atoi(name.c_str() + 14);
    if (number > 0) found[number] = entry.path().string();
  }
  if (ended) found[found.empty() ? 1 : found.rbegin()->first + 1] = directory + "/callgrind.out";
  return found;
}

struct WalkCounts {
  std::vector<long> keys;              // by key, from 0
  std::vector<std::string> worstDump;  // by key: its largest dump, for the annotation
  TempDir out{"hbbench"};
};

// One run: each key's instructions, the dumps between two rests added up.
void countWalk(const std::string& handbookApp, const std::string& handbook, const Journey& walk,
               WalkCounts& counts, const std::string& keep) {
  std::string base = counts.out.file("callgrind.out");
  std::size_t seen = 0;  // dumps already given to a key (or to the start)
  bool ended = false;
  auto takeDumps = [&](std::size_t keys) {
    // The last key's part is whole only once the program has gone: it is taken after.
    if (keys == walk.keys.size() && !ended) return;
    std::map<int, std::string> now = dumps(counts.out.path().string(), ended);
    long total = 0;
    long largest = -1;
    std::string largestFile;
    int part = 0;
    for (const auto& [number, file] : now) {
      if (static_cast<std::size_t>(number) <= seen) continue;
      if (!keep.empty() && keys > 0) {
        std::filesystem::copy_file(
            file, keep + "/key-" + std::to_string(keys) + "." + std::to_string(++part),
            std::filesystem::copy_options::overwrite_existing);
      }
      long count = callgrindTotal(file);
      total += count;
      if (count > largest) largest = count, largestFile = file;
    }
    seen = now.empty() ? seen : static_cast<std::size_t>(now.rbegin()->first);
    if (keys == 0) return;  // start-up and the first paint
    counts.keys.push_back(total);
    counts.worstDump.push_back(largestFile);
  };
  runProduct(handbookApp, handbook, walk, kTerminal,
             {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + base,
              "--log-file=" + counts.out.file("valgrind.log"), "--dump-before=poll"},
             takeDumps);
  // The last key's dumps: the part up to the exit is written as the program ends.
  ended = true;
  takeDumps(walk.keys.size());
  if (counts.keys.size() != walk.keys.size()) {
    throw std::runtime_error("callgrind gave " + std::to_string(counts.keys.size()) +
                             " keys of " + std::to_string(walk.keys.size()));
  }
  for (long count : counts.keys) {
    if (count <= 0) throw std::runtime_error("a key without instructions: no dump at poll?");
  }
}

// A function's name as callgrind_annotate gives it, without its file, object, clone note
// and parameters: "tty::FrameComposer::paintRun".
std::string bareName(std::string line) {
  std::size_t colon = line.find(':');
  if (colon != std::string::npos) line.erase(0, colon + 1);
  line = line.substr(0, line.rfind(" ["));          // the object
  line = line.substr(0, line.find(" [clone"));      // a clone of it
  if (line.size() > 6 && line.compare(line.size() - 6, 6, " const") == 0) line.resize(line.size() - 6);
  if (!line.empty() && line.back() == ')') {        // the parameters
    int depth = 0;
    for (std::size_t at = line.size(); at-- > 0;) {
      if (line[at] == ')') ++depth;
      if (line[at] == '(' && --depth == 0) {
        line.resize(at);
        break;
      }
    }
  }
  return line;
}

// The functions that take most of a dump: by their own instructions, and the program's own
// (namespaced) functions by everything they call. The calls open when the dump was taken
// show the whole key as their own in callgrind_annotate; they tell nothing and are left out.
std::string whereTheyGo(const std::string& file) {
  auto top = [&](bool inclusive, std::size_t most) {
    std::string text = commandOutput("callgrind_annotate --inclusive=" +
                                     std::string(inclusive ? "yes" : "no") +
                                     " --threshold=100 '" + file + "' 2>/dev/null");
    std::stringstream lines(text);
    std::vector<std::string> found;
    std::vector<std::string> names;  // each once: a function may have clones
    long total = 0;
    for (std::string line; std::getline(lines, line) && found.size() < most;) {
      // "12,345 (67.89%)  file:function [object]"; the total is "... PROGRAM TOTALS".
      std::size_t open = line.find(" (");
      std::size_t close = line.find("%)");
      if (open == std::string::npos || close == std::string::npos || close < open) continue;
      std::string number = line.substr(0, open);
      number.erase(std::remove(number.begin(), number.end(), ','), number.end());
      number.erase(0, number.find_first_not_of(' '));
      if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string rest = line.substr(close + 2);
      rest.erase(0, rest.find_first_not_of(' '));
      if (rest.find("PROGRAM TOTALS") != std::string::npos) {
        total = std::stol(number);
        continue;
      }
      double share = total > 0 ? 100.0 * static_cast<double>(std::stol(number)) /
                                     static_cast<double>(total)
                               : 0;
      if (share > (inclusive ? 90.0 : 99.5)) continue;
      std::string name = bareName(rest);
      if (inclusive && name.find("::") == std::string::npos) continue;
      if (std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(name);
      found.push_back(name + " " + fixed(share, 0) + "%");
    }
    std::string joined;
    for (const std::string& entry : found) joined += (joined.empty() ? "" : ", ") + entry;
    return joined;
  };
  return "own: " + top(false, 4) + "; with callees: " + top(true, 3);
}

}  // namespace

void keyInstructions(const std::string& handbookApp, const std::string& handbook) {
  Journey walk = recordJourney(handbook, "walk");
  std::vector<std::unique_ptr<WalkCounts>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::make_unique<WalkCounts>());
    const char* keep = i == 0 ? std::getenv("HBBENCH_KEEP") : nullptr;
    if (keep != nullptr) std::filesystem::create_directories(keep);
    countWalk(handbookApp, handbook, walk, *runs.back(), keep != nullptr ? keep : "");
  }
  // What key k brought; the last one ends the session.
  auto label = [&](std::size_t k) {
    return k + 1 < walk.frames.size() ? walk.frames[k + 1].label : std::string("the end");
  };
  std::size_t worst = 0;
  std::vector<long> medians;
  for (std::size_t k = 0; k < walk.keys.size(); ++k) {
    std::vector<long> values;
    for (const auto& run : runs) values.push_back(run->keys[k]);
    medians.push_back(median(values));
    if (std::getenv("HBBENCH_SHOW") != nullptr) {
      std::fprintf(stderr, "key %zu (%s): %ld instructions\n", k + 1, label(k).c_str(),
                   medians.back());
    }
    if (medians[k] > medians[worst]) worst = k;
  }
  std::size_t over = std::count_if(medians.begin(), medians.end(),
                                   [](long count) { return count > kGoal; });
  std::string key = walk.keys[worst] == '\r'   ? "Return"
                    : walk.keys[worst] == ' '  ? "Space"
                    : walk.keys[worst] == '\b' ? "Backspace"
                                               : std::string(1, walk.keys[worst]);
  // The run whose count for that key is the median's, for the annotation.
  std::string file;
  for (const auto& run : runs) {
    if (run->keys[worst] == medians[worst]) file = run->worstDump[worst];
  }
  emit({"3",
        "instructions per key, whole program, the most of any (" +
            std::to_string(walk.keys.size()) + " keys of the walk, poll to poll)",
        std::to_string(medians[worst]) + " (key " + std::to_string(worst + 1) + ", " + key +
            ": " + label(worst) + ")",
        std::to_string(over) + " keys over the goal; " + whereTheyGo(file),
        "<= " + std::to_string(kGoal), verdict(over == 0)});
}

}  // namespace bench
