#pragma once
// The session processes of the server: one child per session, started by fork, each left
// with only its own connection, and every one reaped.

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <set>

namespace web {

// The signals that end a session in order: blocked in its process from its start, and
// taken by the session from a signalfd of its own.
inline constexpr std::array<int, 3> sessionEndingSignals = {SIGTERM, SIGINT, SIGHUP};
sigset_t sessionEndingSignalSet();

class SessionProcesses {
 public:
  SessionProcesses() = default;
  SessionProcesses(const SessionProcesses&) = delete;
  SessionProcesses& operator=(const SessionProcesses&) = delete;

  std::size_t count() const { return live_.size(); }
  const std::set<pid_t>& pids() const { return live_; }

  // Runs `session` in a child process that keeps, of all descriptors above standard
  // error, only `connection` (as the descriptor it is handed). The child's exit status is
  // what `session` returns; it never returns into the caller. In the child, the
  // session-ending signals stay blocked for the session to take from a signalfd, and
  // SIGTERM comes when the server dies. False when no process could be started.
  bool start(int connection, const std::function<int(int connection)>& session);
  // Reaps the children that have ended, and says on standard error which died by a signal.
  void reap();
  // Asks every child to end (SIGTERM), kills those still there after `grace`, and reaps
  // them all. SIGCHLD must be blocked, as the server keeps it.
  void endAll(std::chrono::milliseconds grace);

 private:
  void forget(pid_t pid, int status);

  std::set<pid_t> live_;
};

}  // namespace web
