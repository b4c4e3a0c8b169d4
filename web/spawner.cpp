#include "web/spawner.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "web/channels.h"

namespace web {

namespace {

// The descriptors of the spawner and the waiting process: the channel and the reports;
// in a session, its connection takes the channel's place.
constexpr int kChannelFd = 3;
constexpr int kConnectionFd = 3;
constexpr int kReportsFd = 4;

void closeFrom(int first) { ::syscall(SYS_close_range, first, ~0U, 0); }

// Moves two descriptors to 3 and 4, whatever they were, and closes every other one above
// standard error.
bool keepOnly(int channel, int reports) {
  channel = ::fcntl(channel, F_DUPFD, 10);
  reports = ::fcntl(reports, F_DUPFD, 10);
  if (channel < 0 || reports < 0) return false;
  if (::dup2(channel, kChannelFd) < 0 || ::dup2(reports, kReportsFd) < 0) return false;
  closeFrom(kReportsFd + 1);
  return true;
}

void nameProcess(std::string_view name) {
  char text[16] = {};
  name.copy(text, sizeof text - 1);
  ::prctl(PR_SET_NAME, text);
}

// A process that is the server's child though another forked it: the session is reaped and
// ended by the server, and its parent-death signal follows the server. A raw clone, since
// glibc's fork has no such flag; what the library's fork would set up besides matters
// only to processes with threads, and neither the spawner nor a session has any.
pid_t forkAsSibling() {
  return static_cast<pid_t>(::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0, nullptr, nullptr, 0));
}

[[noreturn]] void runWaiting(int notify, const SessionSettings& settings, pid_t server) {
  // Signals as a fresh process has them, but for those the session takes itself.
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  const sigset_t taken = sessionEndingSignalSet();
  ::sigprocmask(SIG_SETMASK, &taken, nullptr);
  // A session outlives no server: it is asked to end, and ends in order.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != server) ::_exit(1);

  bool gone = false;
  std::optional<Received> message = receiveMessage(kChannelFd, true, &gone);
  if (!message) ::_exit(gone ? 0 : 1);
  std::optional<Handoff> handoff = decodeHandoff(message->bytes);
  const bool usable = handoff && message->descriptor >= 0;
  if (handoff) {
    Spawned spawned{handoff->tag, usable ? ::getpid() : 0, usable ? 0 : EBADMSG};
    sendMessage(kChannelFd, encodeSpawned(spawned));
  }
  // The next process may wait now.
  const char took = 1;
  while (::write(notify, &took, 1) < 0 && errno == EINTR) {
  }
  if (!usable) ::_exit(1);
  nameProcess("handbook");
  // Only the session's own connection stays, and the reports: no other session's socket,
  // nothing of the server's.
  if (::dup2(message->descriptor, kConnectionFd) < 0) ::_exit(1);
  closeFrom(kReportsFd + 1);
  int status = 1;
  try {
    status = runSocketSession(kConnectionFd, handoff->request, settings, kReportsFd);
  } catch (...) {
    status = 1;
  }
  std::fflush(stderr);
  // Nothing of the server's is run on the way out: no destructors, no buffered output.
  ::_exit(status);
}

// No process could be forked: the next handoff is answered with the error here.
void refuseOne(int error) {
  bool gone = false;
  std::optional<Received> message = receiveMessage(kChannelFd, true, &gone);
  if (gone) ::_exit(0);
  if (!message) return;
  if (message->descriptor >= 0) ::close(message->descriptor);
  if (std::optional<Handoff> handoff = decodeHandoff(message->bytes)) {
    sendMessage(kChannelFd, encodeSpawned(Spawned{handoff->tag, 0, error}));
  }
}

bool channelClosed() {
  pollfd channel{kChannelFd, POLLIN, 0};
  return ::poll(&channel, 1, 0) > 0 && (channel.revents & (POLLHUP | POLLERR)) != 0;
}

[[noreturn]] void runSpawner(const SessionSettings& settings, pid_t server) {
  nameProcess(spawnerProcessName);
  // It holds nothing worth ending in order; it goes with the server, and with the channel.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != server) ::_exit(1);
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGPIPE}) ::signal(sig, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  sigset_t all;
  sigfillset(&all);
  prepareSessions();
  while (true) {
    int notify[2];
    if (::pipe2(notify, O_CLOEXEC) != 0) {
      refuseOne(errno);
      continue;
    }
    // No signal may be handled between the clone and the process's own set-up.
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    pid_t pid = forkAsSibling();
    if (pid == 0) {
      ::close(notify[0]);
      runWaiting(notify[1], settings, server);
    }
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::close(notify[1]);
    if (pid < 0) {
      ::close(notify[0]);
      refuseOne(error);
      continue;
    }
    char took = 0;
    ssize_t got;
    do {
      got = ::read(notify[0], &took, 1);
    } while (got < 0 && errno == EINTR);
    ::close(notify[0]);
    if (got == 1) continue;
    // The waiting process ended without a handoff: the server closed the channel, or
    // something killed it. Not too fast, should it keep dying.
    if (channelClosed()) ::_exit(0);
    timespec pause{0, 100'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

sigset_t sessionEndingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : sessionEndingSignals) sigaddset(&set, sig);
  return set;
}

std::optional<Spawner> startSpawner(int reports, const SessionSettings& settings) {
  std::optional<std::array<int, 2>> channel = makeChannel();
  if (!channel) return std::nullopt;
  std::fflush(stdout);
  std::fflush(stderr);
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &before);
  const pid_t server = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!keepOnly((*channel)[1], reports)) ::_exit(1);
    runSpawner(settings, server);
  }
  const int error = errno;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::close((*channel)[1]);
  if (pid < 0) {
    ::close((*channel)[0]);
    errno = error;
    return std::nullopt;
  }
  return Spawner{pid, (*channel)[0]};
}

}  // namespace web
