#pragma once
// The signal hooks of the terminal device. Handlers only raise a flag and write one byte to
// a pipe, which the terminal watches next to its input; the one exception is a crash, whose
// handler writes a fixed restore string and the saved terminal mode back before dying.
//
// SIGTSTP has no handler: it is held pending, watched through a signalfd, until the terminal
// has been handed back, and then let through to stop the process by its default action. So
// the kernel alone orders a stop against a continue: a SIGCONT sent after the SIGTSTP drops
// it, however soon it comes, and a stop is never carried out after the continue that
// should have ended it. (A handler that stops the process by raising SIGTSTP again can't
// promise that: the raise drops a SIGCONT that came just before it.)
//
// A signal must be able to end the program whatever the terminal does, so the hooks also
// keep a way to write to it that never blocks: a terminal whose reader has stopped can hold
// up neither the crash restore nor the end.

#include <termios.h>

#include <csignal>
#include <string_view>

#include "terminal/frame.h"

namespace tty {

// The window's size, from the output or else the input; the grid's size when neither
// tells. Safe in a signal handler, where the crash restore asks for it.
TerminalSize windowSize(int outFd, int inFd) noexcept;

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
  // Readable while a stop (SIGTSTP) is held; -1 when SIGTSTP was ignored from the start.
  int stopFd() const { return stopFd_; }

  // `outFd` on an open file description of its own, non-blocking, so that the flag touches
  // nobody who shares the terminal (the shell); -1 when the system would not reopen it.
  int nonBlockingOut() const { return nonBlockingOut_; }
  // Writes what the terminal takes at once, and no more: for the way out, where a wait for
  // the terminal could last for ever.
  void writeWithoutWaiting(std::string_view bytes) const noexcept;

  // The first of SIGHUP, SIGTERM, SIGINT, SIGQUIT that arrived; 0 when none.
  static int endingSignal() noexcept;
  // Each reads and clears its flag.
  static bool takeResize() noexcept;  // SIGWINCH
  static bool takeResume() noexcept;  // SIGCONT

  // Whether a SIGTSTP is held, not yet overtaken by a SIGCONT.
  bool stopAsked() const noexcept;
  // Drops a held SIGTSTP, as a program with no shell to resume it must.
  void dropStop() const noexcept;
  // Lets a held SIGTSTP stop the process, unless a SIGCONT has dropped it meanwhile;
  // returns once the process is continued, at once when nothing stopped it.
  void stopNow() const;

  // What gives the terminal back at the end, and on a crash: colours reset, the whole screen
  // the scroll region, autowrap on, the cursor shown at column 1 of the row below the grid.
  // A terminal of exactly 25 rows has no such row, and a line feed would scroll the last
  // screen up, so while the grid's row 25 is blank the prompt takes that row instead. On
  // 24 rows the cursor stops on the last row, and the line feed does move the last screen
  // up, so that the prompt gets a row of its own.
  static std::string_view restoreBytes(int terminalRows, bool bottomRowBlank) noexcept;
  static constexpr std::string_view restoreBelow = "\x1b[0m\x1b[r\x1b[?7h\x1b[?25h\x1b[25;1H\r\n";
  static constexpr std::string_view restoreInPlace =
      "\x1b[0m\x1b[r\x1b[?7h\x1b[?25h\x1b[25;1H\x1b[2K";
  // Tells the crash restore whether the grid's row 25, as last sent, is blank.
  static void noteBottomRowBlank(bool blank) noexcept;

 private:
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int stopFd_ = -1;
  int nonBlockingOut_ = -1;
};

}  // namespace tty
