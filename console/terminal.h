#pragma once
// The terminal device: the one place that touches the tty. It stands in for the PC's
// display memory and keyboard service: it shows a TextScreen on a Unix terminal and turns
// the terminal's bytes into PC key words.

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

#include "console/key_decoder.h"
#include "console/keyboard.h"
#include "console/terminal_frame.h"
#include "console/terminal_signals.h"
#include "console/text_screen.h"

namespace console {

// False when the descriptor is not a terminal; the program refuses to start then.
bool isTerminal(int fd);

// Writes a start-up failure message at the terminal's cursor, with no line break.
void writeStartupMessage(int fd, std::string_view message);

struct TerminalSettings {
  int colours = 8;  // from terminfo; below 16, bright foregrounds are sent as bold
  Millis escDelay = defaultEscDelay;
  // The colour count of TERM from terminfo and ESCDELAY from the environment.
  static TerminalSettings fromEnvironment(int fd);
};

class Terminal : public Keyboard {
 public:
  // Takes over the terminal on a pair of descriptors (tests hand it a pty): raw mode
  // (Ctrl+C arrives as key 3), autowrap off, cursor hidden, signal handlers installed.
  // Presents `screen` lazily. Throws std::system_error when inFd is not a terminal.
  Terminal(int inFd, int outFd, TextScreen& screen);
  Terminal(int inFd, int outFd, TextScreen& screen, const TerminalSettings& settings);
  ~Terminal() override;  // as finish(), if finish() was not called
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Never blocks. Throws TerminalGone as waitKey does.
  std::optional<KeyWord> pollKey() override;
  // Presents, then blocks until a key comes. Throws TerminalGone at end of input, on
  // hang-up, and when SIGHUP, SIGTERM, SIGINT or SIGQUIT arrived (see pendingSignal).
  KeyWord waitKey() override;
  // Sends what changed since the last frame, in one write. Throws TerminalGone when the
  // terminal can no longer be written.
  void present();
  // The final frame, then the terminal as it was: colours reset, autowrap on, cursor
  // shown at column 1 of the row below the grid (of a terminal with exactly 25 rows, on
  // the grid's blank row 25, so the last screen keeps its place), terminal mode restored.
  // The last screen stays visible. Never throws; later calls do nothing.
  void finish();

  // The signal that ended the wait, for re-raising after finish(); 0 when none did.
  int pendingSignal() const { return pendingSignal_; }

 private:
  bool takeOver();
  void serviceSignals(bool presenting);
  void suspend();
  void awaitInput(int timeout, bool presenting);
  void awaitWritable();
  void takeInput(short events);
  int pollTimeout() const;
  TerminalSize querySize() const;
  bool send(std::string_view bytes);
  std::string_view restoreBytes() const;
  [[noreturn]] void lose();

  int inFd_;
  int outFd_;
  TextScreen& screen_;
  termios saved_{};
  termios raw_{};
  KeyDecoder decoder_;
  FrameComposer composer_;
  std::string out_;
  std::optional<SignalHooks> hooks_;
  bool finished_ = false;
  bool gone_ = false;
  int pendingSignal_ = 0;
};

}  // namespace console
