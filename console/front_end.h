#pragma once
// The seam between the PC model and whatever shows it to a person. A front end gives keys
// and is told when to show the screen, and where the student is. The terminal device, the
// web page, the preview and the tests are front ends; a new one is one class that
// implements FrontEnd.
//
// At a wait for a key the session's Keyboard takes a key the front end already holds
// (pollKey) if there is one, and only otherwise shows the screen and waits (show, then
// waitKey): a burst typed ahead costs one frame, after its last key, on every front end.
// A front end is handed the screen and the place by reference for the length of the call;
// it keeps what it needs by copying, never a pointer into the session.

#include <chrono>
#include <optional>

#include "console/key_word.h"
#include "console/text_screen.h"
#include "console/whereabouts.h"

namespace console {

using Millis = std::chrono::milliseconds;

// How a session ended.
enum class SessionEnd {
  orderly,       // after the closing screen's key: the one success
  runTimeError,  // the report is on the screen
  inputEnded,    // no key can come any more (end of input, hang-up, an ending signal, ...)
  idle,          // no key came within the idle limit
};

// Thrown by a front end's waits when no key can come any more.
struct InputEnded {};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Present this now: the session is about to wait for a key and none is waiting. `place`
  // says where the student is, as the screen shows it. Showing changes neither. May throw
  // InputEnded when the device can no longer be written.
  virtual void show(const TextScreen& screen, const Whereabouts& place) = 0;
  // A key the front end already holds (typed ahead), if any; never waits, and need not
  // look at the device for more. Throws InputEnded.
  virtual std::optional<KeyWord> pollKey() = 0;
  // Blocks until the next key, or until `limit` has passed without one (then nullopt);
  // with no limit, for as long as it takes. Throws InputEnded.
  virtual std::optional<KeyWord> waitKey(std::optional<Millis> limit) = 0;
  // The session is over and the screen is final: show it, and put the device back as it
  // was found. `place` is the final one: the end is no wait, so a run-time error is told
  // only here. Called once, last.
  virtual void end(const TextScreen& screen, const Whereabouts& place, SessionEnd how) noexcept = 0;
};

}  // namespace console
