#include "web/children.h"

#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace web {

namespace {

// The descriptor a session's connection is handed as, in its child.
constexpr int kConnectionFd = 3;

[[noreturn]] void runChild(int connection, const std::function<int(int)>& session,
                           pid_t server) {
  // Signals as a fresh process has them, but for those the session takes itself.
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  const sigset_t taken = sessionEndingSignalSet();
  ::sigprocmask(SIG_SETMASK, &taken, nullptr);
  // A session outlives no server: it is asked to end, and ends in order.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != server) ::_exit(1);
  // Only the session's own connection stays: no listener, no other session's socket.
  if (connection != kConnectionFd && ::dup2(connection, kConnectionFd) < 0) ::_exit(1);
  ::syscall(SYS_close_range, kConnectionFd + 1, ~0U, 0);
  int status = 1;
  try {
    status = session(kConnectionFd);
  } catch (...) {
    status = 1;
  }
  std::fflush(stderr);
  // Nothing of the server's is run on the way out: no destructors, no buffered output.
  ::_exit(status);
}

}  // namespace

sigset_t sessionEndingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : sessionEndingSignals) sigaddset(&set, sig);
  return set;
}

bool SessionProcesses::start(int connection, const std::function<int(int)>& session) {
  std::fflush(stdout);
  std::fflush(stderr);
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  // No signal may be handled between fork and the child's own signal set-up.
  ::sigprocmask(SIG_SETMASK, &all, &before);
  pid_t server = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) runChild(connection, session, server);
  int error = errno;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    std::fprintf(stderr, "handbook: cannot start a session: %s\n", std::strerror(error));
    return false;
  }
  live_.insert(pid);
  return true;
}

void SessionProcesses::forget(pid_t pid, int status) {
  if (live_.erase(pid) == 0) return;
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "handbook: the session in process %d died of signal %d (%s)\n",
                 static_cast<int>(pid), WTERMSIG(status), strsignal(WTERMSIG(status)));
  }
}

void SessionProcesses::reap() {
  int status = 0;
  pid_t pid;
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) forget(pid, status);
}

void SessionProcesses::endAll(std::chrono::milliseconds grace) {
  for (pid_t pid : live_) ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  sigset_t childSignal;
  sigemptyset(&childSignal);
  sigaddset(&childSignal, SIGCHLD);
  reap();
  while (!live_.empty() && std::chrono::steady_clock::now() < deadline) {
    timespec wait{0, 50'000'000};
    ::sigtimedwait(&childSignal, nullptr, &wait);
    reap();
  }
  for (pid_t pid : live_) ::kill(pid, SIGKILL);
  while (!live_.empty()) {
    int status = 0;
    pid_t pid = ::waitpid(*live_.begin(), &status, 0);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) {
      live_.erase(live_.begin());  // not ours to wait for after all
      continue;
    }
    forget(pid, status);
  }
}

}  // namespace web
