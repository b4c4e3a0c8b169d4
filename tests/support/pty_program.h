#pragma once
// A program on a pty of its own, as a terminal emulator runs it: the test holds the master
// side, types keys, resizes the window and keeps every byte the program writes.
//
// awaitIdle() tells when the program has finished with what it was given, without timing:
// it has read the input (its read count rose and nothing is left unread), it sleeps in
// poll, and every byte it wrote has been taken.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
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
  // Runs `argv` in `directory` with `environment` (NAME=VALUE, over this process's own;
  // a bare NAME removes it).
  PtyProgram(const std::vector<std::string>& argv, const std::string& directory,
             const std::vector<std::string>& environment, int rows = 25, int columns = 80) {
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      applyEnvironment(environment);
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (pid_ > 0) slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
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
    ::close(master_);
    master_ = -1;
  }
  const std::string& output() const { return output_; }
  // write(2) calls the program has made so far (syscw of /proc/PID/io).
  long writeCalls() const { return ioCount("syscw:"); }

  void type(std::string_view bytes) {
    readsBefore_ = readCalls();
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::abort();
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
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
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
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    readAvailable();
    return reaped_ ? status_ : -1;
  }

 private:
  void readAvailable() {
    for (;;) {
      pollfd in{master_, POLLIN, 0};
      if (::poll(&in, 1, 0) <= 0) return;
      char bytes[65536];
      ssize_t count = ::read(master_, bytes, sizeof bytes);
      if (count <= 0) {
        ended_ = true;  // EIO: every holder of the slave side has gone
        return;
      }
      output_.append(bytes, static_cast<std::size_t>(count));
    }
  }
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
