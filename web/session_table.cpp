/*
 * Follows each session from handoff to exit and turns every step into counts and, unless quiet, a
 * log line. A session first waits in pending_ under its tag; the spawner's answer moves it to
 * sessions_ under its pid, where reports update it until the exit removes it. The end is logged
 * only at the exit, from whatever the session reported before. save and load carry the running
 * sessions and the counts through text, but not pending_, lastTag_ or killed_.
 */
#include "web/session_table.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "web/service_log.h"
#include "web/state_text.h"

namespace web {

namespace {

double secondsSince(SessionTable::Clock::time_point start) {
  return std::chrono::duration<double>(SessionTable::Clock::now() - start).count();
}

// sigabbrev_np gives "TERM" for SIGTERM and null for a signal without a short name, such as a
// real-time one, which is then shown as its number.
std::string signalName(int sig) {
  const char* abbreviation = ::sigabbrev_np(sig);
  return abbreviation ? "SIG" + std::string(abbreviation) : std::to_string(sig);
}

}  // namespace

std::uint64_t SessionTable::handOff(std::string client) {
  const std::uint64_t tag = ++lastTag_;
  // The clock starts here, so the logged duration includes the wait for the spawner's answer.
  pending_[tag] = Session{newSessionId(), std::move(client), Clock::now(), 0, std::nullopt};
  return tag;
}

bool SessionTable::spawned(const Spawned& spawned) {
  auto found = pending_.find(spawned.tag);
  // An answer is used once: a repeated or unknown tag changes no count and logs nothing.
  if (found == pending_.end()) return false;
  Session session = std::move(found->second);
  pending_.erase(found);
  if (spawned.pid <= 0) {
    refused(session.client, Refusal::fork);
    // The refusal above is logged and counted either way; this extra line only adds the system's
    // reason, and is written even when quiet.
    if (spawned.error != 0) {
      writeLog(LogLine("error").add(
          "message", "cannot start a session: " + std::string(std::strerror(spawned.error))));
    }
    return false;
  }
  metrics_.started();
  if (!quiet_) {
    writeLog(LogLine("start").add("session", session.id).add("client", session.client));
  }
  // The move comes last because the start line above still reads the id and client.
  sessions_[spawned.pid] = std::move(session);
  return true;
}

void SessionTable::abandon(std::uint64_t tag) {
  auto found = pending_.find(tag);
  if (found == pending_.end()) return;
  refused(found->second.client, Refusal::fork);
  pending_.erase(found);
}

void SessionTable::reported(pid_t pid, const Report& report) {
  auto found = sessions_.find(pid);
  if (found == sessions_.end()) return;
  Session& session = found->second;
  // The maximum keeps the count from falling if a report carries a lower one.
  session.keys = std::max(session.keys, report.keys);
  if (report.kind == Report::Kind::end) {
    // Only stored: exited logs and counts it once the process is reaped.
    session.end = report;
    return;
  }
  metrics_.viewed(report.menu, report.entry);
  if (!quiet_) {
    writeLog(LogLine("view")
                 .add("session", session.id)
                 .add("menu", nameOf(report.menu, viewMenuNames))
                 .add("entry", report.entry));
  }
}

bool SessionTable::exited(pid_t pid, int status) {
  auto found = sessions_.find(pid);
  if (found == sessions_.end()) return false;
  const Session& session = found->second;
  // The session's own report wins, even after a SIGKILL to all. Without one, killed_ makes it
  // stopped; otherwise it is lost, with a cause such as "signal=SIGSEGV" or "status=1".
  if (session.end) {
    std::optional<int> error;
    if (session.end->reason == EndReason::error) error = session.end->error;
    logEnd(session, session.end->reason, error, {});
  } else if (killed_) {
    logEnd(session, EndReason::stopped, std::nullopt, {});
  } else {
    std::string cause = WIFSIGNALED(status) ? "signal=" + signalName(WTERMSIG(status))
                                            : "status=" + std::to_string(WEXITSTATUS(status));
    logEnd(session, EndReason::lost, std::nullopt, cause);
  }
  // Erased only after logEnd, since session refers into this entry.
  sessions_.erase(found);
  return true;
}

void SessionTable::logEnd(const Session& session, EndReason reason, std::optional<int> error,
                          std::string_view cause) {
  const double seconds = secondsSince(session.start);
  metrics_.ended(reason, seconds);
  if (error) metrics_.runTimeError(*error);
  if (quiet_) return;
  LogLine line("end");
  line.add("session", session.id)
      .add("client", session.client)
      .add("reason", nameOf(reason, endReasonNames))
      .addSeconds("duration", seconds)
      .add("keys", static_cast<long long>(session.keys));
  if (error) line.add("error", *error);
  if (!cause.empty()) {
    // "status=1" becomes a field named status with the value 1.
    std::size_t equals = cause.find('=');
    line.add(cause.substr(0, equals), cause.substr(equals + 1));
  }
  writeLog(line);
}

void SessionTable::refused(std::string_view client, Refusal reason) {
  metrics_.refused(reason);
  if (quiet_) return;
  writeLog(LogLine("refused").add("client", client).add("reason", nameOf(reason, refusalNames)));
}

void SessionTable::signalAll(int sig) {
  // Stays set, so each later exit without a reported end counts as stopped.
  if (sig == SIGKILL) killed_ = true;
  for (const auto& [pid, session] : sessions_) ::kill(pid, sig);
}

// One line per session, then the counts:
//   session PID ID CLIENT START KEYS [REASON KEYS ERROR]
//   count ...   (Metrics::save's lines)
std::string SessionTable::save() const {
  std::string out;
  for (const auto& [pid, session] : sessions_) {
    // load splits at blanks and counts words, so id and client must each be one non-empty word.
    out += "session " + std::to_string(pid) + " " + session.id + " " + session.client + " " +
           std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              session.start.time_since_epoch())
                              .count()) +
           " " + std::to_string(session.keys);
    // These three words raise the line from six to nine, which is how load knows an end was
    // reported.
    if (session.end) {
      out += " " + std::string(nameOf(session.end->reason, endReasonNames)) + " " +
             std::to_string(session.end->keys) + " " + std::to_string(session.end->error);
    }
    out += "\n";
  }
  std::string counts = metrics_.save();
  for (std::size_t start = 0; start < counts.size();) {
    std::size_t end = counts.find('\n', start);
    out += "count " + counts.substr(start, end - start) + "\n";
    start = end == std::string::npos ? counts.size() : end + 1;
  }
  return out;
}

// On false, sessions read before the bad line remain in the table, while metrics_ is untouched.
bool SessionTable::load(std::string_view lines) {
  std::string counts;
  std::string_view line;
  while (takeLine(lines, line)) {
    if (line.starts_with("count ")) {
      counts.append(line.substr(6)) += '\n';
      continue;
    }
    std::vector<std::string_view> words = wordsOf(line);
    if (words.empty()) continue;
    if (words[0] != "session" || (words.size() != 6 && words.size() != 9)) return false;
    pid_t pid = 0;
    long long start = 0;
    Session session;
    session.id = std::string(words[2]);
    session.client = std::string(words[3]);
    if (!numberOf(words[1], pid) || !numberOf(words[4], start) ||
        !numberOf(words[5], session.keys)) {
      return false;
    }
    session.start = Clock::time_point(std::chrono::nanoseconds(start));
    if (words.size() == 9) {
      Report report;
      report.kind = Report::Kind::end;
      auto reason = std::find(endReasonNames.begin(), endReasonNames.end(), words[6]);
      if (reason == endReasonNames.end() || !numberOf(words[7], report.keys) ||
          !numberOf(words[8], report.error)) {
        return false;
      }
      // The name's position is the enum value, so endReasonNames must follow the order of
      // EndReason: a match on the third name gives value 2.
      report.reason = static_cast<EndReason>(reason - endReasonNames.begin());
      session.end = report;
    }
    sessions_[pid] = std::move(session);
  }
  std::optional<Metrics> metrics = Metrics::load(counts);
  if (!metrics) return false;
  metrics_ = *metrics;
  return true;
}

}  // namespace web
