// 2. A burst of keys: 100 printable keys at the menu in one write, and how many frames the
// browser sends for them.

#include <stdexcept>

#include "bench/driver/driver.h"

namespace bench {

namespace {

// write(2) calls the process has made (syscw of /proc/PID/io).
long writeCalls(pid_t pid) {
  long calls = procNumber(pid, "io", "syscw:");
  if (calls < 0) throw std::runtime_error("no write count in /proc/" + std::to_string(pid) + "/io");
  return calls;
}

struct BurstRun {
  long frames;
  std::size_t bytes;
  std::size_t echoed;
  bool operator<(const BurstRun& other) const { return frames < other.frames; }
};

BurstRun burstOnce(const std::string& handbookApp, const std::string& handbook) {
  HandbookDir dir(handbook);
  PtyProgram session({handbookApp}, dir.path(), kTerminal);
  requireStarted(session, {handbookApp});
  browserTo(session, true, milliseconds(5000));
  session.readUntilQuiet(milliseconds(100), milliseconds(1000));
  std::size_t mark = session.output().size();
  // Every frame is one write(); one that changes a row alone carries no wrapper to count.
  long writesBefore = writeCalls(session.pid());
  session.type(std::string(100, 'a'));
  session.readUntilQuiet(milliseconds(300), milliseconds(10000));
  BurstRun run{writeCalls(session.pid()) - writesBefore, session.output().size() - mark,
               countOf(session.output(), "a", mark)};
  session.hangUp(milliseconds(2000));
  return run;
}

}  // namespace

void burst(const std::string& handbookApp, const std::string& handbook) {
  std::vector<BurstRun> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(burstOnce(handbookApp, handbook));
  BurstRun run = median(runs);
  emit({"2", "burst of 100 keys at the menu: frames sent", std::to_string(run.frames),
        std::to_string(run.bytes) + " bytes; " + std::to_string(run.echoed) + " echoes seen",
        "<= 1", verdict(run.frames <= 1)});
}

}  // namespace bench
