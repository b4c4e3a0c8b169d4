#pragma once
// The terminal front end: the one place that touches the tty. It stands in for the PC's
// display memory and keyboard service: it shows a TextScreen on a Unix terminal and turns
// the terminal's bytes into PC key words.

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

#include "console/front_end.h"
#include "console/text_screen.h"
#include "terminal/frame.h"
#include "terminal/key_decoder.h"
#include "terminal/signals.h"

namespace tty {

// False when the descriptor is not a terminal; the program refuses to start then.
bool isTerminal(int fd);

// Writes a start-up failure message at the terminal's cursor, with no line break.
void writeStartupMessage(int fd, std::string_view message);

// The character set the locale of this process asks for: UTF-8 when nl_langinfo(CODESET)
// says so (after setlocale), else the 7-bit form.
Charset localeCharset();

struct TerminalSettings {
  Capabilities capabilities;  // from terminfo; the safe choices for an unknown TERM
  Charset charset = Charset::utf8;
  Millis escDelay = defaultEscDelay;
  InputEncoding input = InputEncoding::utf8();  // how typed characters are encoded
  // TERM looked up in terminfo, the locale's character set unless `charset` overrides
  // it, ESCDELAY, and the input encoding of the current LC_CTYPE. Throws UnusableTerminal
  // for a terminal the program cannot run on.
  static TerminalSettings fromEnvironment(int fd, std::optional<Charset> charset = std::nullopt);
};

class Terminal : public console::FrontEnd {
 public:
  // Takes over the terminal on a pair of descriptors (tests hand it a pty): raw mode
  // (Ctrl+C arrives as key 3), autowrap off, cursor hidden, signal handlers installed.
  // Throws std::system_error when inFd is not a terminal.
  Terminal(int inFd, int outFd);
  Terminal(int inFd, int outFd, const TerminalSettings& settings);
  ~Terminal() override;  // as finish(), if it has not been called
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // --- The front end -------------------------------------------------------------------
  // As present(); the place adds nothing to what the terminal is sent.
  void show(const console::TextScreen& screen, const console::Whereabouts& place) override;
  // A key already read and decoded (a burst arrives in one read); never blocks and makes
  // no system call, so a wait costs no more than its poll and its read. Throws InputEnded
  // as waitKey does.
  std::optional<console::KeyWord> pollKey() override;
  // Blocks until a key comes or the limit passes; repaints the screen last shown after a
  // resize or a resume meanwhile. Throws InputEnded at end of input, on hang-up, and when
  // SIGHUP, SIGTERM, SIGINT or SIGQUIT arrived (see pendingSignal).
  std::optional<console::KeyWord> waitKey(std::optional<Millis> limit) override;
  // The final frame, then finish().
  void end(const console::TextScreen& screen, const console::Whereabouts& place,
           console::SessionEnd how) noexcept override;

  // Sends what changed since the last frame, in one write. Throws InputEnded when the
  // terminal can no longer be written.
  void present(const console::TextScreen& screen);
  // The terminal as it was: colours reset, autowrap on, cursor shown at column 1 of the
  // row below the grid (of a terminal with exactly 25 rows, on the grid's blank row 25, so
  // the last screen keeps its place; of one with 24, on its last row, with the last screen
  // moved up one row), terminal mode restored. The last screen stays visible. Never
  // throws; later calls do nothing.
  void finish() noexcept;

  // The signal that ended the wait, for re-raising after finish(); 0 when none did.
  int pendingSignal() const { return pendingSignal_; }
  // False when the program leads its own session (a login, an SSH forced command): there
  // is no shell to resume it, so Ctrl+Z is a key (26) and stop requests are ignored.
  bool jobControl() const { return jobControl_; }

 private:
  bool takeOver();
  void checkEnding();
  // `stopReady`: the last wait found the stop watch readable. Only then can a stop be held:
  // one that comes later makes the next wait return at once.
  void serviceSignals(bool presenting, bool stopReady = false);
  void suspend();
  void awaitInput(int timeout, bool presenting);
  void awaitWritable(int fd);
  void takeInput(short events);
  void sendFrame(std::string_view frame);
  int pollTimeout(std::optional<Millis> idleDeadline) const;
  TerminalSize querySize() const;
  bool send(std::string_view bytes);
  std::string_view restoreBytes() const;
  [[noreturn]] void lose();

  int inFd_;
  int outFd_;
  termios saved_{};
  termios raw_{};
  KeyDecoder decoder_;
  FrameComposer composer_;  // holds each frame until it is sent
  TerminalShown shown_;     // what the terminal shows: each frame starts from it
  bool presented_ = false;  // a screen has been shown, so a resize has one to repaint
  std::string takeOver_;  // what is sent each time the terminal is taken over
  std::optional<SignalHooks> hooks_;
  bool jobControl_;
  bool finished_ = false;
  bool gone_ = false;
  int pendingSignal_ = 0;
};

}  // namespace tty
