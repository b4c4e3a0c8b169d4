#pragma once
// The key source of a session (`Keyboard`): its front end's keys, with the screen and the
// student's place shown before every wait that has no key typed ahead, and the session's
// idle limit on each wait.

#include <optional>
#include <string>

#include "console/front_end.h"
#include "console/key_word.h"
#include "console/text_screen.h"
#include "console/whereabouts.h"

namespace console {

// No key came within the idle limit; the session ends.
struct IdleLimitReached {};

class Keyboard {
 public:
  // `screen` and `place` are read at each wait; their owner keeps them up to date.
  Keyboard(FrontEnd& frontEnd, const TextScreen& screen, const Whereabouts& place,
           std::optional<Millis> idleLimit = {})
      : frontEnd_(frontEnd), screen_(screen), place_(place), idleLimit_(idleLimit) {}

  // The next key if one is waiting; never waits.
  std::optional<KeyWord> pollKey() { return frontEnd_.pollKey(); }
  // A key typed ahead if there is one; otherwise shows the screen and the place, then
  // waits for the next key. Throws IdleLimitReached when the idle limit passes first, and
  // InputEnded when no key can come any more.
  KeyWord waitKey();

 private:
  FrontEnd& frontEnd_;
  const TextScreen& screen_;
  const Whereabouts& place_;
  std::optional<Millis> idleLimit_;
};

// `pollKey`: the next key as its text, or the empty text when none is waiting.
std::string pollKey(Keyboard& keys);

}  // namespace console
