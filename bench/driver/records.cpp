// 6. readRecord: system calls per record under strace, and the time per record against a
// plain pread loop (bench/record_bench, Google Benchmark).

#include <sstream>

#include "bench/driver/driver.h"

namespace bench {

void records(const std::string& recordBench) {
  constexpr int few = 1000;
  constexpr int many = 21000;
  auto straced = [&](int reads) {
    return systemCalls({recordBench, "--reads=" + std::to_string(reads)},
                       [](const std::vector<std::string>& command) {
                         std::string line;
                         // popen passes the line to a shell; the quotes keep each argument one
                         // word, provided it holds no single quote itself.
                         for (const std::string& word : command) line += "'" + word + "' ";
                         commandOutput(line + ">/dev/null 2>&1");
                       });
  };
  double calls = 0;
  // The runs differ by 20000 reads, and start-up drops out. One stray mmap in the longer run would
  // still be listed, as "mmap 0.00", so the text would no longer equal "pread64 1.00" and the
  // verdict would be MISS.
  std::string text = callsText(straced(few), straced(many), many - few, &calls);
  std::string syscr = commandOutput("'" + recordBench + "' --reads=" + std::to_string(many));
  emit({"6", "readRecord: system calls per record", fixed(calls, 3) + " (" + text + ")",
        "syscr per record " + syscr.substr(0, syscr.find('\n')), "exactly 1 pread",
        verdict(text == "pread64 1.00")});

  // With aggregates only, Google Benchmark prints rows such as the mean and median of the
  // repetitions, each named with its suffix.
  std::string csv =
      commandOutput("'" + recordBench + "' --benchmark_format=csv --benchmark_repetitions=" +
                    std::to_string(kRuns) + " --benchmark_report_aggregates_only=true 2>/dev/null");
  std::map<std::string, double> nanoseconds;
  std::stringstream rows(csv);
  for (std::string line; std::getline(rows, line);) {
    std::vector<std::string> cells;
    std::stringstream split(line);
    for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
    // The columns used are the name (0), CPU time (3) and time unit (4). The header row has no
    // "BM_" and drops out here.
    if (cells.size() < 5 || cells[0].find("BM_") == std::string::npos) continue;
    std::string name = cells[0];
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    // Everything is brought to nanoseconds: 1.5 us becomes 1500.
    double scale = cells[4] == "us" ? 1000 : cells[4] == "ms" ? 1e6 : 1;
    nanoseconds[name] = std::stod(cells[3]) * scale;
  }
  double ours = nanoseconds["BM_readRecord_median"];
  double plain = nanoseconds["BM_plainPread_median"];
  // A missing plain row reads as 0 from the map, which shows "-" for the ratio and gives MISS.
  emit({"6", "readRecord: time per record", fixed(ours, 0) + " ns (" + ratioText(ours, plain) + ")",
        "plain pread " + fixed(plain, 0) + " ns", "<= 1.20x",
        verdict(plain > 0 && ours <= 1.2 * plain)});
}

}  // namespace bench
