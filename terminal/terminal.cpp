#include "terminal/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "terminal/terminfo.h"

// What goes to the terminal, and which part sends what, is the table in terminal/frame.h.

namespace tty {

using console::KeyWord;
using console::TextScreen;

namespace {

constexpr std::string_view kTakeOver = "\x1b[?7l\x1b[?25l";

termios rawMode(termios mode, bool jobControl) {
  mode.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Ctrl+C and Ctrl+\ arrive as keys 3 and 28, as on the PC. Ctrl+Z keeps its job-control
  // meaning: it suspends the program, which hands the terminal back first.
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  mode.c_lflag |= ISIG;
  mode.c_cc[VINTR] = _POSIX_VDISABLE;
  mode.c_cc[VQUIT] = _POSIX_VDISABLE;
  // With nobody to resume a stopped program, Ctrl+Z is a key like any other.
  if (!jobControl) mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  mode.c_cflag |= CS8;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

Millis now() {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written == 0 || errno != EINTR) {
      return;
    }
  }
}

}  // namespace

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

void writeStartupMessage(int fd, std::string_view message) { writeAll(fd, message); }

Charset localeCharset() { return localeIsUtf8() ? Charset::utf8 : Charset::ascii; }

TerminalSettings TerminalSettings::fromEnvironment(int fd, std::optional<Charset> charset) {
  TerminalType type = lookUpTerminal(std::getenv("TERM"), fd);
  if (type.unusable) throw UnusableTerminal(*type.unusable);
  // tmux before 3.5 repeats only ASCII, whatever TERM its panes were given.
  if (std::getenv("TMUX") != nullptr) type.capabilities.repeatMultibyte = false;
  return {type.capabilities, charset.value_or(localeCharset()),
          escDelayFromText(std::getenv("ESCDELAY")), InputEncoding::fromCurrentLocale()};
}

Terminal::Terminal(int inFd, int outFd)
    : Terminal(inFd, outFd, TerminalSettings::fromEnvironment(outFd)) {}

Terminal::Terminal(int inFd, int outFd, const TerminalSettings& settings)
    : inFd_(inFd),
      outFd_(outFd),
      decoder_(settings.escDelay, settings.input),
      composer_(settings.capabilities, settings.charset),
      // A session leader was started by a login or an SSH forced command, not by a shell.
      jobControl_(::getsid(0) != ::getpid()) {
  if (::tcgetattr(inFd_, &saved_) != 0) {
    throw std::system_error(errno, std::system_category(), "cannot read the terminal mode");
  }
  raw_ = rawMode(saved_, jobControl_);
  // The 7-bit form draws lines through the alternate character set, which some terminals
  // must be told of first.
  takeOver_ = kTakeOver;
  if (settings.charset == Charset::ascii) takeOver_ += settings.capabilities.alternate.enable;
  hooks_.emplace(inFd_, outFd_, saved_);
  if (!takeOver()) {
    throw std::system_error(errno, std::system_category(), "cannot set the terminal mode");
  }
}

Terminal::~Terminal() { finish(); }

// Raw mode, then the terminal's own settings; the signal hooks are already live.
bool Terminal::takeOver() {
  if (::tcsetattr(inFd_, TCSANOW, &raw_) != 0) return false;
  send(takeOver_);
  shown_.forget(querySize(), true);
  return true;
}

void Terminal::end(const TextScreen& screen, const console::Whereabouts&,
                   console::SessionEnd) noexcept {
  if (!finished_ && !gone_ && SignalHooks::endingSignal() == 0) {
    try {
      present(screen);
    } catch (...) {
      // The restore matters more than the last frame.
    }
  }
  finish();
}

void Terminal::finish() noexcept {
  if (finished_) return;
  finished_ = true;
  // Once an ending signal has come, the terminal may never read again: it gets what it
  // takes at once, and its mode is put back whatever it took.
  if (SignalHooks::endingSignal() != 0) {
    hooks_->writeWithoutWaiting(restoreBytes());
  } else {
    send(restoreBytes());
  }
  ::tcsetattr(inFd_, TCSANOW, &saved_);
  hooks_.reset();
}

std::string_view Terminal::restoreBytes() const {
  return SignalHooks::restoreBytes(querySize().rows, shown_.bottomRowBlank());
}

void Terminal::show(const TextScreen& screen, const console::Whereabouts&) { present(screen); }

// Kept a call of its own: `make bench` counts a frame's instructions inside it, by name.
[[gnu::noinline]] void Terminal::present(const TextScreen& screen) {
  if (gone_) throw console::InputEnded{};
  presented_ = true;
  sendFrame(composer_.compose(shown_, screen));
}

void Terminal::sendFrame(std::string_view frame) {
  SignalHooks::noteBottomRowBlank(shown_.bottomRowBlank());  // for the crash restore
  if (frame.empty() || send(frame)) return;
  // A frame cut short leaves the terminal unknown.
  shown_.forget(querySize(), false);
  if (gone_) throw console::InputEnded{};
}

std::optional<KeyWord> Terminal::waitKey(std::optional<Millis> limit) {
  // The screen last shown is the one to repaint: the session shows before it waits.
  serviceSignals(true);
  if (std::optional<KeyWord> key = decoder_.next(now())) return key;
  // Only keys count: a resize or a resume wakes the wait but does not extend it.
  std::optional<Millis> idleDeadline;
  if (limit) idleDeadline = now() + *limit;
  for (;;) {
    if (std::optional<KeyWord> key = decoder_.next(now())) return key;
    if (idleDeadline && now() >= *idleDeadline) return std::nullopt;
    awaitInput(pollTimeout(idleDeadline), true);
  }
}

std::optional<KeyWord> Terminal::pollKey() {
  if (gone_) throw console::InputEnded{};
  checkEnding();
  // Stops and resizes wait for the wait. With nothing held there is no key, whatever the
  // time: every wait asks, so this is kept to a few loads.
  if (!decoder_.deadline()) return std::nullopt;
  return decoder_.next(now());
}

// One wait on the input and the signal pipe; takes what came.
void Terminal::awaitInput(int timeout, bool presenting) {
  serviceSignals(presenting);  // flags may be up with the pipe already drained
  pollfd fds[3] = {
      {inFd_, POLLIN, 0}, {hooks_->wakeFd(), POLLIN, 0}, {hooks_->stopFd(), POLLIN, 0}};
  int ready = ::poll(fds, 3, timeout);
  if (ready < 0 && errno != EINTR) lose();
  if (ready > 0 && fds[1].revents != 0) hooks_->drain();
  serviceSignals(presenting, ready > 0 && fds[2].revents != 0);
  if (ready > 0) takeInput(fds[0].revents);
}

void Terminal::takeInput(short events) {
  if ((events & POLLIN) != 0) {
    char bytes[256];
    ssize_t count = ::read(inFd_, bytes, sizeof bytes);
    if (count > 0) {
      // Keys typed while the window is too small answer nothing the student has seen (the
      // notice stands in the grid's place), so they are dropped.
      if (shown_.fits()) decoder_.feed({bytes, static_cast<std::size_t>(count)}, now());
      return;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
    lose();  // 0 is the end of input; EIO is a hang-up
  }
  if ((events & (POLLHUP | POLLERR | POLLNVAL)) != 0) lose();
}

void Terminal::lose() {
  gone_ = true;
  throw console::InputEnded{};
}

// Acts on what the signal handlers noted. The screen is repainted whole after a resize or
// a resume; at once when the program is waiting, else at the next frame.
void Terminal::checkEnding() {
  if (int sig = SignalHooks::endingSignal()) {
    pendingSignal_ = sig;
    throw console::InputEnded{};
  }
}

void Terminal::serviceSignals(bool presenting, bool stopReady) {
  checkEnding();
  bool repaint = false;
  // Asked only when the watch says so: a continue may have dropped the stop since.
  if (stopReady && hooks_->stopAsked()) {
    if (jobControl_) {
      suspend();
      repaint = true;
    } else {
      hooks_->dropStop();
    }
  }
  if (SignalHooks::takeResume()) {
    // Continued after a stop from outside: whoever ran meanwhile may have reset the mode.
    takeOver();
    repaint = true;
  }
  if (SignalHooks::takeResize()) {
    shown_.resized(querySize());
    repaint = true;
  }
  if (repaint && presenting && presented_) {
    if (gone_) throw console::InputEnded{};
    sendFrame(composer_.composeAgain(shown_));
  }
}

// Ctrl+Z from a job-control shell: hand the terminal back, stop, take it again.
void Terminal::suspend() {
  send(SignalHooks::restoreBelow);
  ::tcsetattr(inFd_, TCSANOW, &saved_);
  hooks_->stopNow();
  SignalHooks::takeResume();  // that continue is this one
  takeOver();
}

int Terminal::pollTimeout(std::optional<Millis> idleDeadline) const {
  std::optional<Millis> deadline = decoder_.deadline();
  if (idleDeadline && (!deadline || *idleDeadline < *deadline)) deadline = idleDeadline;
  if (!deadline) return -1;
  auto left = (*deadline - now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

TerminalSize Terminal::querySize() const { return windowSize(outFd_, inFd_); }

// One write for the whole frame, retried over interruptions and partial writes. The
// writes never block: a wait for room watches the signal pipe as well, and ends once the
// program is ending, so a terminal that has stopped reading cannot hold up the end.
bool Terminal::send(std::string_view bytes) {
  const int fd = hooks_ && hooks_->nonBlockingOut() >= 0 ? hooks_->nonBlockingOut() : outFd_;
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      // A blocking write cut short by a signal: the rest could wait for ever.
      if (!bytes.empty() && SignalHooks::endingSignal() != 0) return false;
      continue;
    }
    int error = written < 0 ? errno : EIO;
    if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) {
      if (SignalHooks::endingSignal() != 0) return false;
      if (error != EINTR) awaitWritable(fd);
      continue;
    }
    gone_ = true;
    return false;
  }
  return true;
}

// Waits until the terminal takes more, or until a signal comes to be looked at.
void Terminal::awaitWritable(int fd) {
  pollfd fds[2] = {{fd, POLLOUT, 0}, {hooks_ ? hooks_->wakeFd() : -1, POLLIN, 0}};
  if (::poll(fds, 2, -1) > 0 && fds[1].revents != 0) hooks_->drain();
}

}  // namespace tty
