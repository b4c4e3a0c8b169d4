/*
 * Starts a program on the slave side of a new pty and gathers what it writes from the master side
 * into one growing string. The waiting calls all go through readSome, which polls, appends what it
 * reads and notes the end of output; they differ only in when they stop. Searches run over the
 * whole gathered string, so a caller keeps its own offset into it. hangUp closes the master and
 * reaps the program, after which nothing more can be read or sent. Helpers for temporary
 * directories and whole files follow.
 */
#include "bench/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace bench {

namespace {

using std::chrono::milliseconds;

// Reads errno, so it has to come straight after the call that failed.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::system_category(), what);
}

// Never negative, because poll takes a negative timeout as no timeout at all. Part of a
// millisecond rounds down to 0.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// In the child, between fork and exec: only async-signal-safe calls, then exec.
[[noreturn]] void startChild(int slave, const std::vector<char*>& argv,
                             const SpawnOptions& options) {
  ::setsid();
  ::ioctl(slave, TIOCSCTTY, 0);
  ::dup2(slave, STDIN_FILENO);
  ::dup2(slave, STDOUT_FILENO);
  ::dup2(slave, STDERR_FILENO);
  // The slave may itself be descriptor 0, 1 or 2 if the driver started with one closed; closing it
  // then would take a standard stream away.
  if (slave > STDERR_FILENO) ::close(slave);
  if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

PtySession::PtySession(const std::vector<std::string>& command, const SpawnOptions& options) {
  winsize size{};
  size.ws_row = options.rows;
  size.ws_col = options.columns;
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0) fail("openpty");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);

  // Everything the child needs is made before the fork.
  std::vector<char*> argv;
  // The pointers lead into the strings of `command`, which outlive the fork; the child has its own
  // copy of them.
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // setenv is not async-signal-safe, so it runs in the driver itself, and the settings stay there
  // for later sessions too.
  for (const std::string& setting : options.environment) {
    std::size_t equals = setting.find('=');
    ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
  }

  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  // startChild never returns. The driver then closes its own slave descriptor, since while it
  // stayed open the master would not report the end of output.
  if (pid_ == 0) startChild(slave, argv, options);
  ::close(slave);
}

PtySession::~PtySession() {
  // A status of -1 means the program has not been reaped yet.
  if (status_ == -1 && pid_ > 0) hangUp(milliseconds(2000));
}

bool PtySession::readSome(milliseconds wait) {
  if (ended_) return false;
  pollfd fd{master_, POLLIN, 0};
  int ready = ::poll(&fd, 1, static_cast<int>(wait.count()));
  // Running out of time leaves ended_ false, so the caller may wait again.
  if (ready <= 0) return false;
  char bytes[65536];
  ssize_t count = ::read(master_, bytes, sizeof bytes);
  if (count > 0) {
    output_.append(bytes, static_cast<std::size_t>(count));
    return true;
  }
  // An interrupted read counts as progress, so that readUntilQuiet does not take it for silence.
  if (count < 0 && errno == EINTR) return true;
  ended_ = true;  // EIO once every slave descriptor is closed
  return false;
}

bool PtySession::readUntil(std::string_view text, std::size_t from, milliseconds limit,
                           std::size_t* at) {
  Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    // Searching before reading finds text that has already arrived, even with a limit of 0.
    // Starting again at `from` each time finds text split between two reads.
    std::size_t found = output_.find(text, from);
    if (found != std::string::npos) {
      if (at != nullptr) *at = found;
      return true;
    }
    if (ended_ || Clock::now() >= deadline) return false;
    readSome(milliseconds(remainingMs(deadline)));
  }
}

void PtySession::readUntilQuiet(milliseconds quiet, milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  while (!ended_ && Clock::now() < deadline) {
    // Each read that brings something starts the quiet time afresh, but never beyond the overall
    // deadline.
    int wait = std::min(static_cast<int>(quiet.count()), remainingMs(deadline));
    if (!readSome(milliseconds(wait))) return;
  }
}

bool PtySession::readToEnd(milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  while (!ended_ && Clock::now() < deadline) readSome(milliseconds(remainingMs(deadline)));
  // True says the output is over, not that the program was reaped; hangUp does that.
  return ended_;
}

void PtySession::readAvailable() {
  while (readSome(milliseconds(0))) {
  }
}

void PtySession::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The pty may take only part of the bytes, so the rest is offered again.
    ssize_t written = ::write(master_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("write to pty");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

int PtySession::hangUp(milliseconds limit) {
  if (status_ != -1) return status_;
  // Draining comes before the close, after which unread output could no longer be fetched.
  readAvailable();
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  ended_ = true;
  // A pidfd turns readable when the process ends, which gives the wait a time limit that waitpid
  // lacks.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd >= 0) {
    pollfd fd{pidfd, POLLIN, 0};
    // The program is not reaped until waitpid below, so its pid cannot have passed to another
    // process.
    if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) ::kill(pid_, SIGKILL);
    ::close(pidfd);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  return status_;
}

// Matches do not overlap: "aa" occurs twice in "aaaa". `text` must not be empty, or the search
// would never move forward.
std::size_t countOf(std::string_view haystack, std::string_view text, std::size_t from) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(text, from); at != std::string_view::npos;
       at = haystack.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

TempDir::TempDir() {
  // mkdtemp fills in the X's in place, so it needs a string it may write to.
  std::string pattern = (std::filesystem::temp_directory_path() / "hbbench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // A destructor must not throw, so a failed removal is passed over.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace bench
