#pragma once
// The key source. Keys are PC key words: the character code in the low byte, 0 for an
// extended key, whose scan code is then in the high byte.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace console {

using KeyWord = std::uint16_t;

constexpr KeyWord characterKey(std::uint8_t code) { return code; }
constexpr KeyWord extendedKey(std::uint8_t scan) { return static_cast<KeyWord>(scan << 8); }

namespace scan {
inline constexpr std::uint8_t left = 75, right = 77, up = 72, down = 80;
inline constexpr std::uint8_t home = 71, end = 79, pageUp = 73, pageDown = 81;
inline constexpr std::uint8_t insert = 82, del = 83;
inline constexpr std::uint8_t f1 = 59, f10 = 68, f11 = 133, f12 = 134;
}  // namespace scan

// The key text that pollKey hands back: one character, or NUL and the scan code.
std::string keyText(KeyWord key);

// The key source: the terminal device, or keys given in advance.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next key if one is waiting; never waits.
  virtual std::optional<KeyWord> pollKey() = 0;
  // Waits for the next key. The program is idle until it comes, so this is where the
  // terminal device shows the screen. Throws TerminalGone when no key can come any more.
  virtual KeyWord waitKey() = 0;
};

// `pollKey`: the next key as its text, or the empty text when none is waiting.
std::string pollKey(Keyboard& keys);

// Keys given in advance, for tests and previews. When they run out, waitKey throws
// KeysExhausted.
struct KeysExhausted {};

class ScriptedKeys : public Keyboard {
 public:
  ScriptedKeys() = default;
  explicit ScriptedKeys(std::deque<KeyWord> keys) : keys_(std::move(keys)) {}
  // Each byte of text becomes a character key; "\r" is Enter.
  static ScriptedKeys typing(std::string_view text);

  void push(KeyWord key) { keys_.push_back(key); }
  void type(std::string_view text);
  std::size_t remaining() const { return keys_.size(); }
  std::optional<KeyWord> peek() const {
    return keys_.empty() ? std::nullopt : std::optional<KeyWord>(keys_.front());
  }
  int waits() const { return waits_; }

  std::optional<KeyWord> pollKey() override;
  KeyWord waitKey() override;

 protected:
  // Called at every wait, before the key is taken; previews print the screen here.
  virtual void onWait() {}

 private:
  std::deque<KeyWord> keys_;
  int waits_ = 0;
};

}  // namespace console
