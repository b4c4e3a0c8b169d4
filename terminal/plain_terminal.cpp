#include "terminal/plain_terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

namespace tty {

using console::KeyWord;

namespace {

Millis now() {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

PlainTerminal::PlainTerminal(int inFd, int outFd, Charset charset, Millis escDelay,
                             InputEncoding input)
    : inFd_(inFd),
      outFd_(outFd),
      composer_(charset),
      decoder_(escDelay, std::move(input)),
      savedPipeAction_(std::signal(SIGPIPE, SIG_IGN)) {}

PlainTerminal::~PlainTerminal() {
  if (savedPipeAction_ != SIG_ERR) std::signal(SIGPIPE, savedPipeAction_);
}

void PlainTerminal::show(const console::TextScreen& screen, const console::Whereabouts& place) {
  if (outputGone_) throw console::InputEnded{};
  // The line editor shows the cursor exactly while a line is typed.
  lineOpen_ = screen.cursorShown();
  if (!send(composer_.compose(screen, place))) throw console::InputEnded{};
}

std::optional<KeyWord> PlainTerminal::pollKey() {
  if (outputGone_) throw console::InputEnded{};
  if (!lineOpen_) return std::nullopt;
  std::optional<KeyWord> key = takeKey();
  if (key) return handOut(*key);
  return std::nullopt;
}

std::optional<KeyWord> PlainTerminal::waitKey(std::optional<Millis> limit) {
  std::optional<Millis> idleDeadline;
  if (limit) idleDeadline = now() + *limit;
  for (;;) {
    if (std::optional<KeyWord> key = takeKey()) return handOut(*key);
    if (inputEnded_) throw console::InputEnded{};
    Millis at = now();
    if (idleDeadline && at >= *idleDeadline) return std::nullopt;
    std::optional<Millis> deadline = decoder_.deadline();
    if (idleDeadline && (!deadline || *idleDeadline < *deadline)) deadline = idleDeadline;
    long long left = deadline ? std::max<long long>(0, (*deadline - at).count()) : -1;
    awaitInput(left > INT_MAX ? INT_MAX : static_cast<int>(left));
  }
}

void PlainTerminal::end(const console::TextScreen& screen, const console::Whereabouts& place,
                        console::SessionEnd) noexcept {
  if (finished_) return;
  finished_ = true;
  if (!outputGone_) send(composer_.compose(screen, place));
}

void PlainTerminal::writeLine(std::string_view text) noexcept {
  std::string line(text);
  line += '\n';
  send(line);
}

// A key from the bytes read so far. Once the input has ended, bytes held for the Esc delay
// are what they are: nothing more can come to join them.
std::optional<KeyWord> PlainTerminal::takeKey() {
  if (inputEnded_) {
    if (std::optional<Millis> deadline = decoder_.deadline()) return decoder_.next(*deadline);
    return std::nullopt;
  }
  return decoder_.next(now());
}

KeyWord PlainTerminal::handOut(KeyWord key) {
  if ((key & 0xFF) == console::key::enter) lineOpen_ = false;
  return key;
}

// One wait for input, up to `timeout` milliseconds (-1: for ever); takes what came.
void PlainTerminal::awaitInput(int timeout) {
  pollfd in{inFd_, POLLIN, 0};
  int ready = ::poll(&in, 1, timeout);
  if (ready < 0) {
    if (errno != EINTR && errno != EAGAIN) inputEnded_ = true;
    return;
  }
  if (ready == 0) return;
  if ((in.revents & POLLNVAL) != 0) {
    inputEnded_ = true;
    return;
  }
  // POLLHUP with bytes still unread: they are read first, and the end comes with a read of
  // nothing.
  char bytes[4096];
  ssize_t count = ::read(inFd_, bytes, sizeof bytes);
  if (count > 0) {
    decoder_.feed({bytes, static_cast<std::size_t>(count)}, now());
  } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
    inputEnded_ = true;  // the end of input, or a terminal hung up (EIO)
  }
}

bool PlainTerminal::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(outFd_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      pollfd out{outFd_, POLLOUT, 0};
      ::poll(&out, 1, -1);
    } else {
      outputGone_ = true;
      return false;
    }
  }
  return true;
}

}  // namespace tty
