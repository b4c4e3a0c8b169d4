// 8. hbfile: build, dump and check of 32,767 records, process start included
// (bench/hbfile_bench.sh times them).

#include <cstdio>
#include <sstream>

#include "bench/driver/driver.h"

namespace bench {

void hbfile(const std::string& script, const std::string& buildDir) {
  // Error output is captured too, so that a failing script's message can appear in the row below.
  std::string text = commandOutput("sh '" + script + "' '" + buildDir + "' 2>&1");
  std::stringstream lines(text);
  int found = 0;
  for (std::string line; std::getline(lines, line);) {
    char name[32];
    int ms = 0;
    int budget = 0;
    // "build 42 ms (budget 100 ms)" fills all three and passes 42 < 100; other lines are skipped.
    // The width 31 leaves room for the terminating null.
    if (std::sscanf(line.c_str(), "%31s %d ms (budget %d ms)", name, &ms, &budget) == 3) {
      ++found;
      emit({"8", std::string("hbfile ") + name + ", 32,767 records (process included)",
            std::to_string(ms) + " ms", "-", "< " + std::to_string(budget) + " ms",
            verdict(ms < budget)});
    }
  }
  // Without a matching line the figure still gets a row, a MISS with the start of the output.
  if (found == 0) {
    emit({"8", "hbfile build, dump, check", "failed", text.substr(0, 80), "< 100 ms", "MISS"});
  }
}

}  // namespace bench
