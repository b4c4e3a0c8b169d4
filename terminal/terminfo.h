#pragma once
// What the terminal front end asks terminfo about TERM: whether the program can run on it
// at all, and the few things that shape the bytes sent (colours, back-colour erase, the
// alternate character set).

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tty {

// The terminal's alternate character set as terminfo gives it (smacs, rmacs, enacs, acsc),
// kept only where every byte of it is 7-bit printable or a control: it serves the 7-bit form.
struct AlternateCharset {
  std::string enter;   // smacs
  std::string leave;   // rmacs
  std::string enable;  // enacs, sent once when the terminal is taken over; may be empty
  // By VT100 graphic character ('q' a horizontal line, 'l' a top left corner, ...): the byte
  // that shows it while the set is on; 0 where the terminal has none.
  std::array<char, 128> glyphs{};
  bool usable() const { return !enter.empty() && !leave.empty(); }
  bool has(char graphic) const {
    return usable() && graphic > 0 && glyphs[static_cast<unsigned char>(graphic)] != 0;
  }
};

// The capabilities the composer uses. Defaults are the safe choices for a terminal that
// terminfo does not know: 8 colours, no back-colour erase, no alternate character set, no
// erase or repeat of characters.
struct Capabilities {
  int colours = 8;               // below 16, bright foregrounds are sent as bold
  bool backColourErase = false;  // bce: erased cells take the current background
  AlternateCharset alternate;
  // Each where terminfo has it in the ANSI form the composer sends.
  bool eraseLine = false;        // el: CSI K, the rest of the row
  bool eraseCharacters = false;  // ech: CSI n X, n cells from the cursor
  bool repeat = false;           // rep: CSI n b, the glyph just written n times more
  // REP after a glyph of more than one UTF-8 byte. tmux before 3.5 drops it there (it
  // repeats only ASCII), so inside tmux this is off, whatever TERM claims.
  bool repeatMultibyte = true;
};

// The terminal type, as far as the program is concerned.
struct TerminalType {
  std::string name;    // TERM
  bool known = false;  // found in the terminfo database
  // Why the program cannot run on it, as one line; none when it can.
  std::optional<std::string> unusable;
  Capabilities capabilities;
};

// Looks TERM up in terminfo. Refused: TERM unset or empty, a hard-copy terminal, one that
// cannot place the cursor (dumb), or one whose cursor addressing is not the ANSI form the
// program sends. A name terminfo does not have is not refused: it gets the safe choices.
TerminalType lookUpTerminal(const char* term, int fd);

// The alternate character set from terminfo's strings; `acsc` pairs a VT100 graphic
// character with the byte the terminal shows it for. Anything with a byte of 0x80 or above
// is left out, so the 7-bit form stays 7-bit.
AlternateCharset alternateCharset(std::string_view enter, std::string_view leave,
                                  std::string_view enable, std::string_view acsc);

// Thrown when the program cannot run on the terminal; what() is the one-line reason.
struct UnusableTerminal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tty
