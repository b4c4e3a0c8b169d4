/*
 * Feeds queued keys to each wait in the order they were added.
 */
#include "console/scripted_keys.h"

namespace console {

void ScriptedKeys::type(std::string_view text) {
  for (char c : text) keys_.push_back(characterKey(static_cast<std::uint8_t>(c)));
}

std::optional<KeyWord> ScriptedKeys::waitKey(std::optional<Millis>) {
  // front() needs a non-empty deque.
  if (keys_.empty()) throw InputEnded{};
  KeyWord key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace console
