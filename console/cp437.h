#pragma once
// Code page 437: the glyph of every byte as a Unicode code point, and the way back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// The Unicode code point of the glyph that a PC shows for the byte. Code 0 shows as a blank.
char32_t cp437Glyph(std::uint8_t code) noexcept;

// The UTF-8 bytes of that glyph (1 to 3 bytes).
std::string_view cp437Utf8(std::uint8_t code) noexcept;

// The byte whose glyph is the code point, if code page 437 has one. Control pictures
// (U+263A for 1 and so on) map to their codes; ASCII maps to itself, and U+0000 to 0.
std::optional<std::uint8_t> cp437FromUnicode(char32_t point) noexcept;

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t point);

// Decodes one UTF-8 sequence at the start of text. Returns the code point and its length,
// or nullopt with length set to the bytes to skip when the sequence is malformed.
struct Utf8Step {
  std::optional<char32_t> point;
  std::size_t length;
};
Utf8Step decodeUtf8(std::string_view text) noexcept;

}  // namespace console
