#include "console/keyboard.h"

namespace console {

std::string keyText(KeyWord key) {
  auto code = static_cast<char>(key & 0xFF);
  if (code != 0) return std::string(1, code);
  return std::string{'\0', static_cast<char>(key >> 8)};
}

std::string pollKey(Keyboard& keys) {
  std::optional<KeyWord> key = keys.pollKey();
  return key ? keyText(*key) : std::string{};
}

ScriptedKeys ScriptedKeys::typing(std::string_view text) {
  ScriptedKeys keys;
  keys.type(text);
  return keys;
}

void ScriptedKeys::type(std::string_view text) {
  for (char c : text) keys_.push_back(characterKey(static_cast<std::uint8_t>(c)));
}

std::optional<KeyWord> ScriptedKeys::pollKey() {
  if (keys_.empty()) return std::nullopt;
  KeyWord key = keys_.front();
  keys_.pop_front();
  return key;
}

KeyWord ScriptedKeys::waitKey() {
  ++waits_;
  onWait();
  if (keys_.empty()) throw KeysExhausted{};
  KeyWord key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace console
