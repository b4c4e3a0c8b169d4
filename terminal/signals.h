#pragma once
// The signal hooks of the terminal device. Handlers only raise a flag and write one byte to
// a pipe, which the terminal watches next to its input; the one exception is a crash, whose
// handler writes a fixed restore string and the saved terminal mode back before dying.

#include <termios.h>

#include <csignal>

namespace tty {

class SignalHooks {
 public:
  // Installs the handlers. `ttyFd` and `savedMode` are what a crash puts back; `outFd` gets
  // the crash restore string. Only one set of hooks may be live at a time.
  SignalHooks(int ttyFd, int outFd, const termios& savedMode);
  ~SignalHooks();  // puts the previous handlers back and closes the pipe
  SignalHooks(const SignalHooks&) = delete;
  SignalHooks& operator=(const SignalHooks&) = delete;

  // Readable whenever a handler has run since the last drain.
  int wakeFd() const { return wakeRead_; }
  void drain() const;

  // The first of SIGHUP, SIGTERM, SIGINT, SIGQUIT that arrived; 0 when none.
  static int endingSignal() noexcept;
  // Each reads and clears its flag.
  static bool takeStop() noexcept;    // SIGTSTP
  static bool takeResize() noexcept;  // SIGWINCH
  static bool takeResume() noexcept;  // SIGCONT

  // Stops the process with the default action of SIGTSTP; returns once it is continued.
  void stopNow();

  // The bytes a crash writes: end any frame, colours reset, autowrap on, cursor shown, at
  // column 1 of the row below the grid.
  static constexpr char crashRestore[] = "\x1b[?2026l\x1b[r\x1b[0m\x1b[?7h\x1b[?25h\x1b[25;1H\r\n";

 private:
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
};

}  // namespace tty
