#pragma once
// The seam between the PC model and whatever shows it to a person. A front end gives keys
// and is told when to show the screen. The terminal device, the web page, the preview and
// the tests are front ends; a new one is one class that implements FrontEnd.

#include <chrono>
#include <optional>

#include "console/key_word.h"
#include "console/text_screen.h"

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

  // The session is about to wait for a key, so the screen should now be seen as it stands.
  // A front end may hold the frame back while keys are already waiting, as long as it shows
  // the screen before it blocks.
  virtual void show(TextScreen& screen) = 0;
  // The next key if one is waiting; never waits. Throws InputEnded.
  virtual std::optional<KeyWord> pollKey() = 0;
  // Blocks until the next key, or until `limit` has passed without one (then nullopt);
  // with no limit, for as long as it takes. Throws InputEnded.
  virtual std::optional<KeyWord> waitKey(std::optional<Millis> limit) = 0;
  // The session is over and the screen is final: show it, and put the device back as it
  // was found. Called once, last.
  virtual void end(TextScreen& screen, SessionEnd how) noexcept = 0;
};

}  // namespace console
