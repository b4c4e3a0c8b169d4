#pragma once
// The server's sessions: every session handed to the spawner and every session process
// that runs, with what the log and the metrics say of each. A plain class: the server feeds
// it what its channels and waitpid bring, in that order (the spawner's answers, then the
// reports, then the exits), and it writes the log lines and keeps the counts.
//
// Order is what makes it exact. A session process answers its handoff before it does
// anything else, and reports before it exits; so once the server has seen a report, or has
// reaped a process, the answer that names the pid is already in the spawner's channel, and
// once it has reaped a process, the report of its end is already in the reports channel.
// The server reads both channels to the end after each waitpid and before it tells the
// table of the exits. A process reaped without having reported its end died: it is logged
// and counted as lost.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "web/channels.h"
#include "web/metrics.h"

namespace web {

class SessionTable {
 public:
  using Clock = std::chrono::steady_clock;

  // `quiet`: no line per session (start, view, end, refused); the counts are kept all the
  // same.
  explicit SessionTable(bool quiet) : quiet_(quiet) {}

  // A session is handed to the spawner for `client`: its tag for the spawner's answer.
  std::uint64_t handOff(std::string client);
  // The spawner's answer: true when the session runs (logged as started), false when no
  // process could be started for it (logged as refused) or the tag is not one handed off.
  bool spawned(const Spawned& spawned);
  // A handoff that never got an answer (the spawner died with it): refused.
  void abandon(std::uint64_t tag);
  // What a session process reported, by its pid as the kernel gave it.
  void reported(pid_t pid, const Report& report);
  // A child was reaped. True when it was a session (its end is logged and counted).
  bool exited(pid_t pid, int status);
  // An upgrade refused before any handoff: busy or another origin.
  void refused(std::string_view client, Refusal reason);

  bool isSession(pid_t pid) const { return sessions_.contains(pid); }
  // Sessions running and handed off: what --max-sessions counts.
  std::size_t count() const { return sessions_.size() + pending_.size(); }
  std::size_t running() const { return sessions_.size(); }
  bool pending() const { return !pending_.empty(); }
  // Sends a signal to every session process; with SIGKILL they are then ended by the
  // server, and counted as stopped.
  void signalAll(int sig);

  const Metrics& metrics() const { return metrics_; }

  // The sessions and the counts as lines of text, for the program a reload starts; and
  // back. Nothing is pending at a reload (the server waits for every answer first).
  std::string save() const;
  bool load(std::string_view lines);

 private:
  struct Session {
    std::string id;
    std::string client;
    Clock::time_point start;
    std::uint32_t keys = 0;
    std::optional<Report> end;  // as the session reported it
  };

  void logEnd(const Session& session, EndReason reason, std::optional<int> error,
              std::string_view cause);

  bool quiet_;
  std::uint64_t lastTag_ = 0;
  std::map<std::uint64_t, Session> pending_;  // by tag
  std::map<pid_t, Session> sessions_;         // by pid
  bool killed_ = false;                       // the server has killed what was left
  Metrics metrics_;
};

}  // namespace web
