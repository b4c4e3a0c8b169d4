// 3. An echoed key: instructions inside the presenter and in the whole program, and system
// calls, each per key from runs with 10 and with 110 echoed keys at the menu, subtracted so
// that start-up cancels out; the same for the curses peer.

#include "bench/driver/driver.h"

namespace bench {

void keys(const std::string& handbookApp, const std::string& curses, const std::string& handbook) {
  SessionFrames frames(handbook);
  const Target ours{{handbookApp}, true};
  const Target theirs{{curses, "session", frames.path}, false};
  constexpr int few = 10;
  constexpr int many = 110;
  constexpr int extra = many - few;
  auto perKey = [&](const Target& target, const std::string& function) {
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(static_cast<double>(instructions(target, handbook, many, function) -
                                         instructions(target, handbook, few, function)) /
                     extra);
    }
    return median(runs);
  };
  double ourFrame = perKey(ours, "tty::Terminal::present(console::TextScreen const&)");
  double theirFrame = perKey(theirs, "doupdate_sp");
  emit({"3", "instructions per echo frame (present / doupdate)", fixed(ourFrame, 0),
        "ncursesw " + fixed(theirFrame, 0) + " (" + ratioText(ourFrame, theirFrame) + ")",
        "<= 3211 (as before)", verdict(ourFrame <= 3211)});
  double ourKey = perKey(ours, "");
  double theirKey = perKey(theirs, "");
  emit({"3", "instructions per echoed key, whole program", fixed(ourKey, 0),
        "ncursesw session " + fixed(theirKey, 0) + " (" + ratioText(ourKey, theirKey) + ")", "-",
        "info"});

  auto straced = [&](const Target& target, int keys) {
    return systemCalls(target.command, [&](const std::vector<std::string>& command) {
      profiledRun({}, Target{command, target.browser}, handbook, keys);
    });
  };
  // The median run by its total, with its calls by name.
  auto callsPerKey = [&](const Target& target, double* total) {
    std::vector<std::pair<double, std::string>> runs;
    for (int i = 0; i < kRuns; ++i) {
      double calls = 0;
      std::string text = callsText(straced(target, few), straced(target, many), extra, &calls);
      runs.push_back({calls, text});
    }
    auto middle = median(runs);
    *total = middle.first;
    return middle.second;
  };
  double ourCalls = 0;
  double theirCalls = 0;
  std::string ourText = callsPerKey(ours, &ourCalls);
  std::string theirText = callsPerKey(theirs, &theirCalls);
  emit({"3", "system calls per echoed key", fixed(ourCalls, 2) + " (" + ourText + ")",
        "ncursesw " + fixed(theirCalls, 2) + " (" + theirText + ")", "<= 3",
        verdict(ourCalls <= 3.0 + 1e-9)});
}

}  // namespace bench
