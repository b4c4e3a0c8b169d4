// 2. A burst of keys: 100 printable keys at the menu in one write, and how many frames the
// browser sends for them. What the burst left on the screen is told too: the echoed keys a
// terminal shows, counted in libvterm fed everything the browser wrote (a run of them may
// go out as one glyph and a repeat, so the bytes alone do not tell).

#include <algorithm>
#include <stdexcept>

#include "bench/driver/driver.h"
#include "tests/support/emulators.h"

namespace bench {

namespace {

// write(2) calls the process has made (syscw of /proc/PID/io).
long writeCalls(pid_t pid) {
  long calls = procNumber(pid, "io", "syscw:");
  if (calls < 0) throw std::runtime_error("no write count in /proc/" + std::to_string(pid) + "/io");
  return calls;
}

// The cells showing `a` on a terminal fed `output`, a 25-row one as the runs have.
long shownKeys(const std::string& output) {
  emulators::Vterm terminal(25, 80);
  terminal.feed(output);
  const emulators::ShownScreen screen = terminal.screen();
  return std::count_if(screen.cells.begin(), screen.cells.end(),
                       [](const emulators::ShownCell& cell) { return cell.code == U'a'; });
}

struct BurstRun {
  long frames;
  std::size_t bytes;
  long echoed;  // keys the screen shows after the burst and did not before it
  bool operator<(const BurstRun& other) const { return frames < other.frames; }
};

BurstRun burstOnce(const std::string& handbookApp, const std::string& handbook) {
  HandbookDir dir(handbook);
  PtyProgram session({handbookApp}, dir.path(), kTerminal);
  requireStarted(session, {handbookApp});
  browserTo(session, true, milliseconds(5000));
  session.readUntilQuiet(milliseconds(100), milliseconds(1000));
  std::size_t mark = session.output().size();
  const long shownBefore = shownKeys(session.output());
  // Every frame is one write(); one that changes a row alone carries no wrapper to count.
  long writesBefore = writeCalls(session.pid());
  session.type(std::string(100, 'a'));
  session.readUntilQuiet(milliseconds(300), milliseconds(10000));
  BurstRun run{writeCalls(session.pid()) - writesBefore, session.output().size() - mark,
               shownKeys(session.output()) - shownBefore};
  session.hangUp(milliseconds(2000));
  return run;
}

}  // namespace

void burst(const std::string& handbookApp, const std::string& handbook) {
  std::vector<BurstRun> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(burstOnce(handbookApp, handbook));
  BurstRun run = median(runs);
  emit({"2", "burst of 100 keys at the menu: frames sent", std::to_string(run.frames),
        std::to_string(run.bytes) + " bytes; " + std::to_string(run.echoed) + " echoed keys shown",
        "<= 1", verdict(run.frames <= 1)});
}

}  // namespace bench
