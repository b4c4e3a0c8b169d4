#pragma once
// Turns the bytes a terminal sends into PC key words. A pure function of bytes and time:
// the terminal device feeds what it reads with the time it read it, and asks for keys.
// However the same bytes are split across reads, at the same times, the keys are the same.
//
// A lone Esc is told apart from the start of a key sequence by time alone: an Esc that
// nothing follows within the Esc delay is the Esc key; bytes that follow sooner belong to
// its sequence (or make an Alt combination). The same delay joins the LF of a CR LF pair
// to its CR: one Enter.

#include <array>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "console/front_end.h"
#include "console/key_word.h"

namespace tty {

using console::KeyWord;
using console::Millis;

inline constexpr Millis defaultEscDelay{50};

// The Esc delay from the text of ESCDELAY (milliseconds, as ncurses reads it). No text,
// or one that is not a whole number from 0 to 60000, gives the default.
Millis escDelayFromText(const char* text) noexcept;

// Whether nl_langinfo(CODESET) of the current LC_CTYPE names UTF-8, however it is spelt.
bool localeIsUtf8();

// How typed characters are encoded: UTF-8, or one byte per character (a table from each
// byte to its Unicode code point, 0 where the charset has none).
struct InputEncoding {
  std::optional<std::array<char32_t, 256>> singleByte;  // none: UTF-8
  static InputEncoding utf8();
  // By nl_langinfo(CODESET) of the current LC_CTYPE: UTF-8, or that locale's single bytes.
  static InputEncoding fromCurrentLocale();
};

class KeyDecoder {
 public:
  explicit KeyDecoder(Millis escDelay = defaultEscDelay,
                      InputEncoding input = InputEncoding::utf8());

  // Adds bytes read at `now`. A sequence may arrive split over several feeds.
  void feed(std::string_view bytes, Millis now);
  // The next complete key, if there is one by `now`. Unknown sequences, malformed
  // characters and characters code page 437 cannot show are swallowed on the way.
  std::optional<KeyWord> next(Millis now);
  // When the bytes still held turn into a key (or are dropped) if nothing else arrives;
  // none when nothing is held.
  std::optional<Millis> deadline() const;

 private:
  std::optional<KeyWord> take(bool expired);
  void settleHeld();

  std::string pending_;          // bytes not yet making a whole key
  std::deque<KeyWord> settled_;  // keys made from bytes whose delay ran out before more came
  bool afterCr_ = false;         // the last key was an Enter sent as CR
  Millis lastInput_{0};
  Millis escDelay_;
  InputEncoding input_;
};

}  // namespace tty
