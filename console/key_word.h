#pragma once
// PC key words: the character code in the low byte, 0 for an extended key, whose scan code
// is then in the high byte.
//
// Every key word a front end hands the browser is named here, once: the terminal's key
// decoder, the key notation (`key_names.h`) and the web page's tables (made from these at
// build time, web/page_tables.cpp) all take them from here.

#include <array>
#include <cstdint>
#include <string>

namespace console {

using KeyWord = std::uint16_t;

constexpr KeyWord characterKey(std::uint8_t code) { return code; }
constexpr KeyWord extendedKey(std::uint8_t scan) { return static_cast<KeyWord>(scan << 8); }

// The scan codes of the extended keys.
namespace scan {
inline constexpr std::uint8_t ctrlAt = 3;  // Ctrl+@, the PC's Ctrl+2: NUL
inline constexpr std::uint8_t shiftTab = 15;
inline constexpr std::uint8_t left = 75, right = 77, up = 72, down = 80;
inline constexpr std::uint8_t home = 71, end = 79, pageUp = 73, pageDown = 81;
inline constexpr std::uint8_t insert = 82, del = 83;
// F1 to F10 are 59 to 68 in turn; F11 and F12 came later and stand apart.
inline constexpr std::uint8_t f1 = 59, f10 = 68, f11 = 133, f12 = 134;
// Alt with a letter gives the scan code of the letter's key, a to z.
inline constexpr std::array<std::uint8_t, 26> altLetters = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a..m
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n..z
};
// Alt with a key of the top row: 1 to 9 are 120 to 128 in turn, then 0, - and =.
inline constexpr std::uint8_t alt1 = 120, alt0 = 129, altMinus = 130, altEqual = 131;
}  // namespace scan

// The keys with a character code of their own, and the extended keys by name.
namespace key {
inline constexpr KeyWord backspace = 8, tab = 9, enter = 13, escape = 27, space = ' ';
inline constexpr KeyWord ctrlAt = extendedKey(scan::ctrlAt);
inline constexpr KeyWord shiftTab = extendedKey(scan::shiftTab);
inline constexpr KeyWord left = extendedKey(scan::left), right = extendedKey(scan::right);
inline constexpr KeyWord up = extendedKey(scan::up), down = extendedKey(scan::down);
inline constexpr KeyWord home = extendedKey(scan::home), end = extendedKey(scan::end);
inline constexpr KeyWord pageUp = extendedKey(scan::pageUp);
inline constexpr KeyWord pageDown = extendedKey(scan::pageDown);
inline constexpr KeyWord insert = extendedKey(scan::insert), del = extendedKey(scan::del);
inline constexpr KeyWord altMinus = extendedKey(scan::altMinus);
inline constexpr KeyWord altEqual = extendedKey(scan::altEqual);
}  // namespace key

// F1 to F12, by number.
constexpr KeyWord functionKey(int number) {
  return extendedKey(number == 12   ? scan::f12
                     : number == 11 ? scan::f11
                                    : static_cast<std::uint8_t>(scan::f1 + number - 1));
}
// Ctrl with the letter, a to z or A to Z: its control code, 1 to 26.
constexpr KeyWord ctrlLetter(char letter) {
  return characterKey(static_cast<std::uint8_t>((letter | 0x20) - 'a' + 1));
}
// Alt with the letter, a to z or A to Z.
constexpr KeyWord altLetter(char letter) {
  return extendedKey(scan::altLetters[static_cast<std::size_t>((letter | 0x20) - 'a')]);
}
// Alt with the digit 0 to 9 of the top row.
constexpr KeyWord altDigit(int digit) {
  return extendedKey(digit == 0 ? scan::alt0 : static_cast<std::uint8_t>(scan::alt1 + digit - 1));
}

// The key text that pollKey hands back: one character, or NUL and the scan code.
std::string keyText(KeyWord key);

}  // namespace console
