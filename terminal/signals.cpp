#include "terminal/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tty {

namespace {

// Everything a handler touches lives here, as plain values a handler may read and write.
volatile std::sig_atomic_t gEnding = 0;
volatile std::sig_atomic_t gStop = 0;
volatile std::sig_atomic_t gResize = 0;
volatile std::sig_atomic_t gResume = 0;
int gWakeFd = -1;
int gCrashTtyFd = -1;
int gCrashOutFd = -1;
termios gCrashMode{};
bool gLive = false;

constexpr std::array kEndingSignals = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::array kFlagSignals = {SIGTSTP, SIGWINCH, SIGCONT};

// Previous dispositions, indexed by signal number, and whether each was replaced.
std::array<struct sigaction, NSIG> gPrevious{};
std::array<bool, NSIG> gReplaced{};

void wake() {
  char byte = 0;
  // A full pipe already wakes the terminal; nothing is lost by a failed write.
  [[maybe_unused]] ssize_t ignored = ::write(gWakeFd, &byte, 1);
}

void onFlagSignal(int sig) {
  int savedErrno = errno;
  switch (sig) {
    case SIGTSTP:
      gStop = 1;
      break;
    case SIGWINCH:
      gResize = 1;
      break;
    case SIGCONT:
      gResume = 1;
      break;
    default:
      if (gEnding == 0) gEnding = sig;
      break;
  }
  wake();
  errno = savedErrno;
}

void onCrash(int sig) {
  int savedErrno = errno;
  // Too late for anything else: put the terminal back with what is known to be safe here,
  // then die of the same signal (the handler reset itself on entry).
  [[maybe_unused]] ssize_t ignored =
      ::write(gCrashOutFd, SignalHooks::crashRestore, sizeof SignalHooks::crashRestore - 1);
  ::tcsetattr(gCrashTtyFd, TCSANOW, &gCrashMode);
  errno = savedErrno;
  ::raise(sig);
}

// Cleared only when seen set, so a signal arriving in between is never lost.
bool takeFlag(volatile std::sig_atomic_t& flag) noexcept {
  if (flag == 0) return false;
  flag = 0;
  return true;
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;  // no SA_RESTART: a blocked poll or write returns to look
  struct sigaction previous {};
  ::sigaction(sig, nullptr, &previous);
  // A signal the caller chose to ignore (nohup, shells without job control) stays ignored.
  if (previous.sa_handler == SIG_IGN && sig != SIGWINCH && sig != SIGCONT) return;
  ::sigaction(sig, &action, &gPrevious[sig]);
  gReplaced[sig] = true;
}

void restore(int sig) {
  if (!gReplaced[sig]) return;
  ::sigaction(sig, &gPrevious[sig], nullptr);
  gReplaced[sig] = false;
}

}  // namespace

SignalHooks::SignalHooks(int ttyFd, int outFd, const termios& savedMode) {
  if (gLive) throw std::logic_error("the terminal is already taken over");
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::system_category(), "cannot make the signal pipe");
  }
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  gLive = true;
  gWakeFd = wakeWrite_;
  gEnding = 0;
  gStop = 0;
  gResize = 0;
  gResume = 0;
  gCrashTtyFd = ttyFd;
  gCrashOutFd = outFd;
  gCrashMode = savedMode;
  for (int sig : kEndingSignals) install(sig, onFlagSignal, 0);
  for (int sig : kFlagSignals) install(sig, onFlagSignal, 0);
  for (int sig : kCrashSignals) install(sig, onCrash, SA_RESETHAND | SA_NODEFER);
}

SignalHooks::~SignalHooks() {
  for (int sig : kCrashSignals) restore(sig);
  for (int sig : kFlagSignals) restore(sig);
  for (int sig : kEndingSignals) restore(sig);
  gWakeFd = -1;
  ::close(wakeRead_);
  ::close(wakeWrite_);
  gLive = false;
}

void SignalHooks::drain() const {
  char bytes[64];
  while (::read(wakeRead_, bytes, sizeof bytes) > 0) {
  }
}

int SignalHooks::endingSignal() noexcept { return gEnding; }

bool SignalHooks::takeStop() noexcept { return takeFlag(gStop); }
bool SignalHooks::takeResize() noexcept { return takeFlag(gResize); }
bool SignalHooks::takeResume() noexcept { return takeFlag(gResume); }

void SignalHooks::stopNow() {
  if (!gReplaced[SIGTSTP]) return;
  struct sigaction ours {};
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(SIGTSTP, &standard, &ours);
  ::raise(SIGTSTP);  // the process stops here until SIGCONT
  ::sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace tty
