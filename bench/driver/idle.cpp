// 4. Idle: the browser and the curses peer at the title page for 2 s, their CPU time,
// context switches and bytes sent meanwhile.

#include <sstream>
#include <tuple>

#include "bench/driver/driver.h"

namespace bench {

namespace {

// Running totals since the process began, so only the difference between two readings says
// anything about the idle time.
struct ProcessTimes {
  long ticks = 0;      // utime + stime
  long voluntary = 0;  // context switches
  long involuntary = 0;
};

ProcessTimes processTimes(pid_t pid) {
  ProcessTimes times;
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or a parenthesis, so the
  // split starts after the last one. The state, field 3, becomes parts[0], and field n is parts[n
  // - 3]: 14 is at 11 and 15 at 12.
  std::stringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> parts;
  for (std::string part; fields >> part;) parts.push_back(part);
  // After the command: state is field 3, utime 14 and stime 15 of the whole line.
  times.ticks = std::stol(parts.at(11)) + std::stol(parts.at(12));
  times.voluntary = procNumber(pid, "status", "voluntary_ctxt_switches:");
  times.involuntary = procNumber(pid, "status", "nonvoluntary_ctxt_switches:");
  return times;
}

}  // namespace

void idle(const std::string& handbookApp, const std::string& curses, const std::string& handbook) {
  // Each call starts a new session in its own handbook directory, so nothing carries over from one
  // run to the next.
  auto measure = [&](const Target& target) {
    HandbookDir dir(handbook);
    PtyProgram session(target.command, dir.path(), kTerminal);
    requireStarted(session, target.command);
    if (target.browser) {
      browserTo(session, false, milliseconds(5000));
    } else {
      cursesTo(session, false, milliseconds(5000));
    }
    // Output still arriving from the title page is drained first; otherwise drawing it would count
    // as idle work.
    session.readUntilQuiet(milliseconds(200), milliseconds(2000));
    ProcessTimes before = processTimes(session.pid());
    std::size_t mark = session.output().size();
    session.readUntilQuiet(milliseconds(2000), milliseconds(2000));  // sleeps unless it writes
    // Read before the hang-up, while the process still has its /proc entries and before its
    // shutdown adds to the counts.
    ProcessTimes after = processTimes(session.pid());
    std::size_t written = session.output().size() - mark;
    session.hangUp(milliseconds(2000));
    return std::tuple{after.ticks - before.ticks, after.voluntary - before.voluntary,
                      after.involuntary - before.involuntary, written};
  };
  // Written before the runs, because the peer's command line names this file.
  SessionFrames frames(handbook);
  // Each count is the median of its own over the runs.
  auto medians = [&](const Target& target) {
    // One list per count, so the four medians in a row may come from different runs: ticks of 0, 1
    // and 0 give 0 whatever the switches were.
    std::vector<long> runs[4];
    for (int i = 0; i < kRuns; ++i) {
      auto [t, v, n, w] = measure(target);
      runs[0].push_back(t);
      runs[1].push_back(v);
      runs[2].push_back(n);
      runs[3].push_back(static_cast<long>(w));
    }
    return std::tuple{median(runs[0]), median(runs[1]), median(runs[2]), median(runs[3])};
  };
  auto [ticks, voluntary, involuntary, written] = medians({{handbookApp}, true});
  auto [cTicks, cVoluntary, cInvoluntary, cWritten] =
      medians({{curses, "session", frames.path}, false});
  // Work shorter than a tick can leave this at 0; the switches in the next row still show such a
  // wake-up.
  emit({"4", "idle 2 s at the title page: CPU ticks", std::to_string(ticks),
        "ncursesw " + std::to_string(cTicks), "0", verdict(ticks == 0)});
  // All three must be 0: a program that wakes on a timer and sends nothing still misses by its
  // voluntary switches.
  emit({"4", "idle 2 s at the title page: context switches (voluntary/involuntary)",
        std::to_string(voluntary) + "/" + std::to_string(involuntary) + ", " +
            std::to_string(written) + " bytes sent",
        "ncursesw " + std::to_string(cVoluntary) + "/" + std::to_string(cInvoluntary), "0",
        verdict(voluntary == 0 && involuntary == 0 && written == 0)});
}

}  // namespace bench
