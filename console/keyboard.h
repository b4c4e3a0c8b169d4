#pragma once
// The key source of a session (`Keyboard`): its front end's keys, with the screen shown
// before every wait and the session's idle limit on each one.

#include <optional>
#include <string>

#include "console/front_end.h"
#include "console/key_word.h"
#include "console/text_screen.h"

namespace console {

// No key came within the idle limit; the session ends.
struct IdleLimitReached {};

class Keyboard {
 public:
  Keyboard(FrontEnd& frontEnd, TextScreen& screen, std::optional<Millis> idleLimit = {})
      : frontEnd_(frontEnd), screen_(screen), idleLimit_(idleLimit) {}

  // The next key if one is waiting; never waits.
  std::optional<KeyWord> pollKey() { return frontEnd_.pollKey(); }
  // Shows the screen, then waits for the next key. Throws IdleLimitReached when the idle
  // limit passes first, and InputEnded when no key can come any more.
  KeyWord waitKey();

 private:
  FrontEnd& frontEnd_;
  TextScreen& screen_;
  std::optional<Millis> idleLimit_;
};

// `pollKey`: the next key as its text, or the empty text when none is waiting.
std::string pollKey(Keyboard& keys);

}  // namespace console
