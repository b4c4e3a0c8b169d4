#include "terminal/signals.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "console/text_screen.h"

namespace tty {

namespace {

// Everything a handler touches lives here, as plain values a handler may read and write.
volatile std::sig_atomic_t gEnding = 0;
volatile std::sig_atomic_t gResize = 0;
volatile std::sig_atomic_t gResume = 0;
volatile std::sig_atomic_t gBottomRowBlank = 1;
int gWakeFd = -1;
int gCrashTtyFd = -1;
int gCrashOutFd = -1;
int gNonBlockingOutFd = -1;
termios gCrashMode{};
bool gLive = false;
bool gStopHeldBefore = false;  // SIGTSTP was in the mask before the hooks held it

constexpr std::array kEndingSignals = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::array kFlagSignals = {SIGWINCH, SIGCONT};
// Held pending rather than handled; see the header.
constexpr int kHeldSignal = SIGTSTP;

// Ends a frame that a crash may have cut short, so the terminal shows what it has.
constexpr std::string_view kEndFrame = "\x1b[?2026l";

// Every signal handled here, each with its slot in the tables below.
constexpr auto kHandledSignals = [] {
  std::array<int, kEndingSignals.size() + kCrashSignals.size() + kFlagSignals.size() + 1> all{};
  std::size_t at = 0;
  for (int sig : kEndingSignals) all[at++] = sig;
  for (int sig : kCrashSignals) all[at++] = sig;
  for (int sig : kFlagSignals) all[at++] = sig;
  all[at] = kHeldSignal;
  return all;
}();

// Asked only for a handled signal.
constexpr std::size_t slotOf(int sig) {
  std::size_t slot = 0;
  while (slot + 1 < kHandledSignals.size() && kHandledSignals[slot] != sig) ++slot;
  return slot;
}

// Previous dispositions by slot, and whether each was replaced. Only the handled signals
// have one: a table for every signal number is 10 kB that every session would carry.
std::array<struct sigaction, kHandledSignals.size()> gPrevious{};
std::array<bool, kHandledSignals.size()> gReplaced{};

void wake() {
  char byte = 0;
  // A full pipe already wakes the terminal; nothing is lost by a failed write.
  [[maybe_unused]] ssize_t ignored = ::write(gWakeFd, &byte, 1);
}

void onFlagSignal(int sig) {
  int savedErrno = errno;
  switch (sig) {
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

// What the terminal takes at once, and no more: through the descriptor of our own, or else
// with the shared one non-blocking for the moment. Safe in a signal handler.
void writeAtOnce(std::string_view bytes) noexcept {
  int fd = gNonBlockingOutFd;
  int sharedFlags = -1;
  if (fd < 0) {
    sharedFlags = ::fcntl(gCrashOutFd, F_GETFL);
    if (sharedFlags < 0) return;
    ::fcntl(gCrashOutFd, F_SETFL, sharedFlags | O_NONBLOCK);
    fd = gCrashOutFd;
  }
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written == 0 || errno != EINTR) {
      break;
    }
  }
  if (sharedFlags >= 0) ::fcntl(gCrashOutFd, F_SETFL, sharedFlags);
}

void onCrash(int sig) {
  int savedErrno = errno;
  // Too late for anything else: put the terminal back as the end would, with what is safe
  // here, then die of the same signal (the handler reset itself on entry).
  writeAtOnce(kEndFrame);
  writeAtOnce(SignalHooks::restoreBytes(windowSize(gCrashOutFd, gCrashTtyFd).rows,
                                           gBottomRowBlank != 0));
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
  ::sigaction(sig, &action, &gPrevious[slotOf(sig)]);
  gReplaced[slotOf(sig)] = true;
}

void restore(int sig) {
  if (!gReplaced[slotOf(sig)]) return;
  ::sigaction(sig, &gPrevious[slotOf(sig)], nullptr);
  gReplaced[slotOf(sig)] = false;
}

sigset_t signalSet(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : signals) sigaddset(&set, sig);
  return set;
}

// Held in the mask with its default action, so that letting it through stops the process.
void hold(int sig) {
  const sigset_t held = signalSet({sig});
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &held, &before);
  gStopHeldBefore = sigismember(&before, sig) == 1;
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(sig, &standard, &gPrevious[slotOf(sig)]);
  gReplaced[slotOf(sig)] = true;
}

void release(int sig) {
  if (!gReplaced[slotOf(sig)]) return;
  restore(sig);
  const sigset_t held = signalSet({sig});
  if (!gStopHeldBefore) ::sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

// The same terminal on an open file description of our own (reopened through /proc), so
// that O_NONBLOCK on it changes nothing for the shell and others who share the original.
int reopenNonBlocking(int fd) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int own;
  do {
    own = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (own < 0 && errno == EINTR);
  return own;
}

}  // namespace

TerminalSize windowSize(int outFd, int inFd) noexcept {
  winsize size{};
  if ((::ioctl(outFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) ||
      (::ioctl(inFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0)) {
    return {size.ws_row, size.ws_col};
  }
  return {};  // a terminal that cannot tell is taken to be the grid's size
}

SignalHooks::SignalHooks(int ttyFd, int outFd, const termios& savedMode) {
  if (gLive) throw std::logic_error("the terminal is already taken over");
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::system_category(), "cannot make the signal pipe");
  }
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  // A stop the caller chose to ignore (a shell without job control) stays ignored.
  struct sigaction stopAction {};
  ::sigaction(kHeldSignal, nullptr, &stopAction);
  if (stopAction.sa_handler != SIG_IGN) {
    const sigset_t stop = signalSet({kHeldSignal});
    stopFd_ = ::signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
    if (stopFd_ < 0) {
      int error = errno;
      ::close(wakeRead_);
      ::close(wakeWrite_);
      throw std::system_error(error, std::system_category(), "cannot watch for stop signals");
    }
  }
  nonBlockingOut_ = reopenNonBlocking(outFd);
  gLive = true;
  gWakeFd = wakeWrite_;
  gEnding = 0;
  gResize = 0;
  gResume = 0;
  gBottomRowBlank = 1;
  gCrashTtyFd = ttyFd;
  gCrashOutFd = outFd;
  gNonBlockingOutFd = nonBlockingOut_;
  gCrashMode = savedMode;
  for (int sig : kEndingSignals) install(sig, onFlagSignal, 0);
  for (int sig : kFlagSignals) install(sig, onFlagSignal, 0);
  for (int sig : kCrashSignals) install(sig, onCrash, SA_RESETHAND | SA_NODEFER);
  if (stopFd_ >= 0) hold(kHeldSignal);
}

SignalHooks::~SignalHooks() {
  // A stop still held as the terminal is given back for good is passed over.
  dropStop();
  release(kHeldSignal);
  for (int sig : kCrashSignals) restore(sig);
  for (int sig : kFlagSignals) restore(sig);
  for (int sig : kEndingSignals) restore(sig);
  gWakeFd = -1;
  gNonBlockingOutFd = -1;
  ::close(wakeRead_);
  ::close(wakeWrite_);
  if (stopFd_ >= 0) ::close(stopFd_);
  if (nonBlockingOut_ >= 0) ::close(nonBlockingOut_);
  gLive = false;
}

void SignalHooks::drain() const {
  char bytes[64];
  while (::read(wakeRead_, bytes, sizeof bytes) > 0) {
  }
}

void SignalHooks::writeWithoutWaiting(std::string_view bytes) const noexcept { writeAtOnce(bytes); }

int SignalHooks::endingSignal() noexcept { return gEnding; }

bool SignalHooks::takeResize() noexcept { return takeFlag(gResize); }
bool SignalHooks::takeResume() noexcept { return takeFlag(gResume); }

bool SignalHooks::stopAsked() const noexcept {
  sigset_t pending;
  return stopFd_ >= 0 && ::sigpending(&pending) == 0 && sigismember(&pending, kHeldSignal) == 1;
}

void SignalHooks::dropStop() const noexcept {
  if (stopFd_ < 0) return;
  signalfd_siginfo taken{};
  while (::read(stopFd_, &taken, sizeof taken) == static_cast<ssize_t>(sizeof taken)) {
  }
}

void SignalHooks::stopNow() const {
  if (stopFd_ < 0) return;
  // Let through, the held SIGTSTP stops the process here by its default action, unless a
  // SIGCONT has dropped it; held again once the process goes on.
  const sigset_t stop = signalSet({kHeldSignal});
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
}

std::string_view SignalHooks::restoreBytes(int terminalRows, bool bottomRowBlank) noexcept {
  return terminalRows == console::TextScreen::rows && bottomRowBlank ? restoreInPlace
                                                                     : restoreBelow;
}

void SignalHooks::noteBottomRowBlank(bool blank) noexcept { gBottomRowBlank = blank ? 1 : 0; }

}  // namespace tty
