// 5. Memory: many browsers, each on a pty of its own at the title page, their Pss summed;
// the same for the curses peer.

#include <poll.h>

#include <memory>

#include "bench/driver/driver.h"

namespace bench {

namespace {

double pssPerSession(const Target& target, const std::string& handbook, int count) {
  HandbookDir dir(handbook);
  std::vector<std::unique_ptr<PtyProgram>> sessions;
  for (int i = 0; i < count; ++i) {
    sessions.push_back(std::make_unique<PtyProgram>(target.command, dir.path(), kTerminal));
    requireStarted(*sessions.back(), target.command);
  }
  for (auto& session : sessions) {
    if (target.browser) {
      browserTo(*session, false, milliseconds(20000));
    } else {
      cursesTo(*session, false, milliseconds(20000), milliseconds(0));
    }
  }
  // Whatever is still on its way (the end of a curses screen) is taken before measuring.
  ::poll(nullptr, 0, 200);
  for (auto& session : sessions) session->readAvailable();
  long total = 0;
  for (auto& session : sessions) total += procNumber(session->pid(), "smaps_rollup", "Pss:");
  for (auto& session : sessions) session->hangUp(milliseconds(2000));
  return static_cast<double>(total) / count;
}

}  // namespace

void memory(const std::string& handbookApp, const std::string& curses, const std::string& handbook,
            int count) {
  SessionFrames frames(handbook);
  std::vector<double> mine;
  std::vector<double> others;
  for (int i = 0; i < kRuns; ++i) {
    mine.push_back(pssPerSession({{handbookApp}, true}, handbook, count));
    others.push_back(pssPerSession({{curses, "session", frames.path}, false}, handbook, count));
  }
  double ours = median(mine);
  double theirs = median(others);
  emit({"5",
        "Pss per session, " + std::to_string(count) + " sessions at the title page (median of 5)",
        fixed(ours, 0) + " kB",
        "ncursesw " + fixed(theirs, 0) + " kB (" + ratioText(ours, theirs) + ")",
        "<= 226 kB (as before)", verdict(ours <= 226)});
}

}  // namespace bench
