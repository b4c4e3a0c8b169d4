/*
 * Turns key words into key text and puts the front end's held keys ahead of any showing or
 * waiting.
 */
#include "console/keyboard.h"

namespace console {

std::string keyText(KeyWord key) {
  auto code = static_cast<char>(key & 0xFF);
  if (code != 0) return std::string(1, code);
  // The braces build a two-character string that keeps its leading NUL: cursor-left gives NUL and
  // 'K' (75).
  return std::string{'\0', static_cast<char>(key >> 8)};
}

KeyWord Keyboard::waitKey() {
  // Keys typed ahead are handed out before anything is shown.
  if (std::optional<KeyWord> key = frontEnd_.pollKey()) return *key;
  frontEnd_.show(screen_, place_);
  std::optional<KeyWord> key = frontEnd_.waitKey(idleLimit_);
  if (!key) throw IdleLimitReached{};
  return *key;
}

std::string pollKey(Keyboard& keys) {
  std::optional<KeyWord> key = keys.pollKey();
  return key ? keyText(*key) : std::string{};
}

}  // namespace console
