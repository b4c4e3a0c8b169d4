#pragma once
// PC key words: the character code in the low byte, 0 for an extended key, whose scan code
// is then in the high byte.

#include <cstdint>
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

}  // namespace console
