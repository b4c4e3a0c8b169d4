#pragma once
// A program on a pty of its own, as a terminal emulator runs it: the caller holds the master
// side, types keys, resizes the window and keeps every byte the program writes. The tests
// and the benchmarks both run programs through it.
//
// awaitIdle() tells when the program has finished with what it was given, without timing:
// it has read the input (its read count rose and nothing is left unread), it sleeps in
// poll, and every byte it wrote has been taken. The read... calls wait for something seen
// in the output instead, each with a deadline.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

// Settings NAME=VALUE over this process's environment; a bare NAME removes it. For a child
// about to exec its program.
inline void applyEnvironment(const std::vector<std::string>& environment) {
  for (const std::string& setting : environment) {
    std::size_t equals = setting.find('=');
    if (equals == std::string::npos) {
      ::unsetenv(setting.c_str());
    } else {
      ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
  }
}

class PtyProgram {
 public:
  using Clock = std::chrono::steady_clock;
  using Millis = std::chrono::milliseconds;

  // Runs `argv` (a path, or a name looked up in PATH) in `directory` (empty: this process's
  // own) with `environment` (NAME=VALUE, over this process's own; a bare NAME removes it).
  PtyProgram(const std::vector<std::string>& argv, const std::string& directory,
             const std::vector<std::string>& environment, int rows = 25, int columns = 80) {
    // Everything the child needs is made before the fork.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      applyEnvironment(environment);
      if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(126);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    if (pid_ > 0) {
      ::fcntl(master_, F_SETFD, FD_CLOEXEC);
      slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
  }
  ~PtyProgram() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0 && slave_ >= 0; }
  // The terminal's mode as the program has left it.
  termios mode() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now;
  }
  pid_t pid() const { return pid_; }
  // Ends the program as a closed window would: the master side goes away.
  void hangUp() {
    readAvailable();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    ended_ = true;
  }
  // Hangs up, and gives the program `limit` to end before it is killed; then its status as
  // status() gives it.
  int hangUp(Millis limit) {
    hangUp();
    if (!reaped_) {
      int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
      if (pidfd >= 0) {
        pollfd fd{pidfd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(limit.count())) <= 0) ::kill(pid_, SIGKILL);
        ::close(pidfd);
      }
      int raw = 0;
      while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return status_;
  }
  // Everything the program has written and was taken so far.
  const std::string& output() const { return output_; }
  // write(2) calls the program has made so far (syscw of /proc/PID/io).
  long writeCalls() const { return ioCount("syscw:"); }

  void type(std::string_view bytes) {
    readsBefore_ = readCalls();
    while (!bytes.empty()) {
      ssize_t written = ::write(master_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) std::abort();
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  // The window changes size; the program is told by SIGWINCH, which wakes its wait.
  void resize(int rows, int columns) {
    readsBefore_ = readCalls();
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    ::ioctl(master_, TIOCSWINSZ, &size);
  }

  // Takes what the program writes until it is idle as described above, or has ended;
  // false when neither happens within ten seconds.
  bool awaitIdle() {
    for (int i = 0; i < 5000; ++i) {
      readAvailable();
      if (ended_ || state() == 'Z') {
        readAvailable();
        return true;
      }
      if (readCalls() > readsBefore_ && unread(slave_) == 0 && sleepsInPoll()) {
        readAvailable();
        if (unread(master_) == 0) return true;
      }
      std::this_thread::sleep_for(Millis(2));
    }
    return false;
  }
  // Takes output until `done` holds for it (or the program ends), at most ten seconds.
  template <typename Done>
  bool awaitOutput(Done done) {
    for (int i = 0; i < 5000; ++i) {
      readAvailable();
      if (done(output_)) return true;
      if (ended_ || state() == 'Z') return false;
      std::this_thread::sleep_for(Millis(2));
    }
    return false;
  }

  // Reads until `text` appears at or after `from`; false at the deadline or once the
  // program has ended without it. Where the text starts goes to `at`.
  bool readUntil(std::string_view text, std::size_t from, Millis limit,
                 std::size_t* at = nullptr) {
    Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
      std::size_t found = output_.find(text, std::min(from, output_.size()));
      if (found != std::string::npos) {
        if (at != nullptr) *at = found;
        return true;
      }
      if (Clock::now() >= deadline) return false;
      if (gone()) {
        // What it wrote before it ended may still wait in the pty.
        std::size_t before = output_.size();
        readAvailable();
        if (output_.size() == before) return false;
        continue;
      }
      readFor(std::min(left(deadline), Millis(50)));
    }
  }
  // Reads until nothing came for `quiet`, or `limit` passed.
  void readUntilQuiet(Millis quiet, Millis limit) {
    Clock::time_point deadline = Clock::now() + limit;
    while (!ended_ && Clock::now() < deadline) {
      if (!readFor(std::min(quiet, left(deadline)))) return;
    }
  }
  // Reads until the program has ended and everything it wrote is taken; false at the
  // deadline.
  bool readToEnd(Millis limit) {
    Clock::time_point deadline = Clock::now() + limit;
    while (!gone()) {
      if (Clock::now() >= deadline) return false;
      readFor(std::min(left(deadline), Millis(50)));
    }
    readAvailable();
    return true;
  }
  // Takes whatever is there without waiting.
  void readAvailable() {
    while (readFor(Millis(0))) {
    }
  }

  // The exit status, or 128 + the signal; -1 if it has not ended within ten seconds.
  int status() {
    for (int i = 0; i < 5000 && !reaped_; ++i) {
      readAvailable();
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else {
        std::this_thread::sleep_for(Millis(2));
      }
    }
    readAvailable();
    return reaped_ ? status_ : -1;
  }

 private:
  static Millis left(Clock::time_point deadline) {
    auto rest = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    return rest.count() < 0 ? Millis(0) : rest;
  }
  // One read after waiting at most `wait`: false when nothing came.
  bool readFor(Millis wait) {
    if (ended_) return false;
    pollfd in{master_, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(wait.count())) <= 0) return false;
    char bytes[65536];
    ssize_t count = ::read(master_, bytes, sizeof bytes);
    if (count < 0 && errno == EINTR) return true;
    if (count <= 0) {
      ended_ = true;  // EIO: every holder of the slave side has gone
      return false;
    }
    output_.append(bytes, static_cast<std::size_t>(count));
    return true;
  }
  // Ended, or a zombie: this process holds the slave side too, so its output never ends.
  bool gone() const { return ended_ || reaped_ || state() == 'Z'; }
  static int unread(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
  }
  std::string procFile(const char* name) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  long ioCount(const std::string& name) const {
    std::istringstream io(procFile("io"));
    for (std::string line; std::getline(io, line);) {
      if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    }
    return -1;
  }
  long readCalls() const { return ioCount("syscr:"); }
  // R, S, Z, ... from /proc; '?' once it has been reaped.
  char state() const {
    std::string stat = procFile("stat");
    std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
  }
  // Asleep in poll(2) (or ppoll, where there is no poll).
  bool sleepsInPoll() const {
    if (state() != 'S') return false;
    long number = -1;
    std::istringstream(procFile("syscall")) >> number;
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool ended_ = false;
  bool reaped_ = false;
  int status_ = -1;
  long readsBefore_ = -1;
  std::string output_;
};

}  // namespace test_support
