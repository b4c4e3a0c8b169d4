// 3. Instructions per frame: the walk typed into the browser under callgrind, collecting
// only inside the frame presenter and dumping after each call, at the build make ships.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "bench/driver/driver.h"

namespace bench {

// Records the walk once and replays it kRuns times, so that frame f means the same point of the
// walk in each run. The median is taken per frame across the runs, and the row reports the highest
// of these medians, not the median of each run's highest.
void frameInstructions(const std::string& handbookApp, const std::string& handbook) {
  Journey walk = recordJourney(handbook, "walk");
  std::vector<std::vector<long>> runs;
  for (int i = 0; i < kRuns; ++i) {
    TempDir out("hbbench");
    std::string base = out.file("callgrind.out");
    // Exactly as callgrind names it: --dump-after takes no wildcards.
    const std::string present = "tty::Terminal::present(console::TextScreen const&)";
    // Collection starts switched off and is toggled on entering and leaving the presenter, so a
    // dump made after a call holds that call's instructions alone.
    runProduct(handbookApp, handbook, walk, kTerminal,
               {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + base,
                "--log-file=" + out.file("valgrind.log"), "--toggle-collect=" + present,
                "--dump-after=" + present, "--collect-atstart=no"});
    std::vector<std::pair<int, long>> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
      std::string name = entry.path().filename().string();
      std::size_t dot = name.rfind('.');
      // Callgrind adds a number to the base name for each dump; the bare base file and
      // valgrind.log fail the prefix test.
      if (name.rfind("callgrind.out.", 0) != 0 || dot == std::string::npos) continue;
      // "callgrind.out.12" gives 12; a suffix that is no number gives 0 and is dropped.
      int number = std::atoi(name.c_str() + dot + 1);
      if (number > 0) dumps.push_back({number, callgrindTotal(entry.path().string())});
    }
    // Directory order is unspecified, and by name dump 10 would come before dump 9. Sorting by
    // number restores the order of the calls.
    std::sort(dumps.begin(), dumps.end());
    std::vector<long> frames;
    for (auto [number, total] : dumps) frames.push_back(total);
    if (frames.empty()) throw std::runtime_error("callgrind dumped no frame");
    runs.push_back(frames);
  }
  // The first run sets how many frames are reported; a shorter run counts 0 for each frame it
  // lacks.
  std::size_t count = runs[0].size();
  long most = 0;
  long first = 0;
  std::size_t mostAt = 0;
  for (std::size_t f = 0; f < count; ++f) {
    std::vector<long> values;
    for (const auto& run : runs) values.push_back(f < run.size() ? run[f] : 0);
    long value = median(values);
    if (std::getenv("HBBENCH_SHOW") != nullptr) {
      std::fprintf(stderr, "frame %zu (%s): %ld instructions\n", f,
                   f < walk.frames.size() ? walk.frames[f].label.c_str() : "-", value);
    }
    if (f == 0) first = value;
    // Strictly greater, so the earliest frame keeps the place on a tie.
    if (value > most) {
      most = value;
      mostAt = f;
    }
  }
  std::string at = mostAt < walk.frames.size() ? walk.frames[mostAt].label : "the last frame";
  emit({"3",
        "instructions per frame, the most of any (" + std::to_string(count) +
            " frames of the walk, present())",
        std::to_string(most) + " (" + at + ")", "first paint " + std::to_string(first), "<= 40000",
        verdict(most <= 40000)});
}

}  // namespace bench
