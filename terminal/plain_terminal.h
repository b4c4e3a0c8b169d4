#pragma once
// Plain mode's front end: the browser as plain lines of text (plain_text.h) on any pair of
// descriptors: a terminal left in its own line mode, a pipe, a file. For a student with a
// screen reader or a braille display, a terminal that cannot place its cursor, and anyone
// who wants a handbook's text to read or search.
//
// It writes a screen at every wait where its text differs from the text written last: a
// pipe of keys gives every screen it passes through. The keys of one line typed at a menu
// are the exception: those read together, up to its Enter, are taken as one, so the
// prompt is written once before the line rather than again after each character.
//
// Input is read as the terminal front end reads it (key_decoder.h): bytes are keys, CR and
// LF are Enter, and escape sequences are the keys they stand for. The terminal's mode is
// never changed: on a tty the student edits a line with the terminal's own editing, and
// Ctrl+C, Ctrl+Z and the like do what they do in any line-mode program. The end of input
// ends the session, once the keys read before it are taken.

#include <optional>
#include <string_view>

#include "console/front_end.h"
#include "terminal/frame.h"
#include "terminal/key_decoder.h"
#include "terminal/plain_text.h"

namespace tty {

class PlainTerminal : public console::FrontEnd {
 public:
  // Reads keys from `inFd` and writes text to `outFd`, neither of which need be a terminal.
  // SIGPIPE is ignored while it lives, so that output nobody reads any more ends the
  // session as a lost terminal does.
  PlainTerminal(int inFd, int outFd, Charset charset = Charset::utf8,
                Millis escDelay = defaultEscDelay, InputEncoding input = InputEncoding::utf8());
  ~PlainTerminal() override;
  PlainTerminal(const PlainTerminal&) = delete;
  PlainTerminal& operator=(const PlainTerminal&) = delete;

  // Writes the screen's text if it differs from the text written last. Throws InputEnded
  // when the output can no longer be written.
  void show(const console::TextScreen& screen, const console::Whereabouts& place) override;
  // Within a line typed at a menu, the next key already read; otherwise none, so that the
  // next wait shows its screen.
  std::optional<console::KeyWord> pollKey() override;
  // The next key; throws InputEnded at the end of input or when the input fails.
  std::optional<console::KeyWord> waitKey(std::optional<Millis> limit) override;
  // Writes the final screen's text as show does: a run-time error's report is the last line.
  void end(const console::TextScreen& screen, const console::Whereabouts& place,
           console::SessionEnd how) noexcept override;

  // Writes text on a line of its own, as the front end writes a screen (a start-up message).
  void writeLine(std::string_view text) noexcept;

 private:
  std::optional<console::KeyWord> takeKey();
  console::KeyWord handOut(console::KeyWord key);
  void awaitInput(int timeout);
  bool send(std::string_view bytes);

  int inFd_;
  int outFd_;
  PlainComposer composer_;
  KeyDecoder decoder_;
  bool lineOpen_ = false;    // a line is being typed, and its Enter has not come yet
  bool inputEnded_ = false;  // the input has ended; only the keys read before are left
  bool outputGone_ = false;  // the output can no longer be written
  bool finished_ = false;
  void (*savedPipeAction_)(int) = nullptr;
};

}  // namespace tty
