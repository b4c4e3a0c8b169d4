/*
 * Converts between code page 437 bytes, Unicode code points and UTF-8. One 256-entry glyph table
 * is the source of it all: a byte indexes it directly, a search through it gives the way back, and
 * a second table derived from it at compile time holds each glyph's UTF-8 bytes. One encoder fills
 * that derived table and also serves code points met at run time. Decoding stands apart from the
 * tables and works only on the text it is given. All shared data is constant, so calls need no
 * order.
 */
#include "console/cp437.h"

#include <array>

namespace console {

namespace {

// The position is the byte value, so entries must keep their order: the third entry of the row
// that starts at 128 is U+00E9, the glyph of byte 130.
constexpr std::array<char32_t, 256> kGlyphs = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// A code point's UTF-8 bytes; how many.
constexpr std::size_t encodeUtf8(char32_t point, std::array<char, 4>& out) {
  if (point < 0x80) {
    out[0] = static_cast<char>(point);
    return 1;
  }
  if (point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (point >> 6));
    out[1] = static_cast<char>(0x80 | (point & 0x3F));
    return 2;
  }
  // Three bytes carry 4, 6 and 6 bits. U+2588 gives E2 96 88: 0x2588 >> 12 is 2, the middle six
  // bits are 0x16 and the low six are 0x08.
  if (point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (point >> 12));
    out[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (point >> 18));
  out[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (point & 0x3F));
  return 4;
}

// Made by the compiler, so that the table is read-only data every process shares rather
// than zeroed data each of them fills in, and so dirties, at its first frame.
struct Utf8Table {
  // Every glyph lies below U+10000, so at most three of the four bytes are used and the rest stay
  // zero. The initializers matter: a constant object may not hold unset bytes.
  std::array<std::array<char, 4>, 256> bytes{};
  std::array<std::uint8_t, 256> length{};
  constexpr Utf8Table() {
    for (std::size_t code = 0; code < 256; ++code) {
      length[code] = static_cast<std::uint8_t>(encodeUtf8(kGlyphs[code], bytes[code]));
    }
  }
};

constexpr Utf8Table kUtf8;

}  // namespace

// A byte cannot exceed 255 and the table has 256 entries, so no range check is needed.
char32_t cp437Glyph(std::uint8_t code) noexcept { return kGlyphs[code]; }

std::string_view cp437Utf8(std::uint8_t code) noexcept {
  // The view points into static data, so it stays valid for the whole run and callers need not
  // copy it.
  return {kUtf8.bytes[code].data(), kUtf8.length[code]};
}

std::optional<std::uint8_t> cp437FromUnicode(char32_t point) noexcept {
  // This also takes control codes as themselves, so U+0001 and U+263A both give 1, and U+007F and
  // U+2302 both give 127.
  if (point < 0x80) return static_cast<std::uint8_t>(point);
  // U+2219 and U+00B7 both read as 250/249 glyphs; the table is searched for the first match.
  for (int code = 1; code < 256; ++code) {
    // Codes 32 to 126 hold ASCII glyphs, which cannot match a point of 0x80 or more. Code 127 is
    // still searched, because its glyph is U+2302.
    if (code >= 32 && code < 127) continue;
    if (kGlyphs[code] == point) return static_cast<std::uint8_t>(code);
  }
  return std::nullopt;
}

void appendUtf8(std::string& out, char32_t point) {
  std::array<char, 4> bytes{};
  // The data pointer is fixed and the encoder runs before append does, so the bytes are in place
  // when they are copied.
  out.append(bytes.data(), encodeUtf8(point, bytes));
}

Utf8Step decodeUtf8(std::string_view text) noexcept {
  // Length 0 occurs only here; a loop that advances by the returned length must stop on empty text
  // itself.
  if (text.empty()) return {std::nullopt, 0};
  auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t point;
  // The lead byte's high bits give the sequence length and its low bits start the value. For C3 A9
  // the start is 3, and (3 << 6) | 0x29 is U+00E9.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    point = lead & 0x07;
  } else {
    // A continuation byte with no lead, or a byte from F8 up, is skipped alone.
    return {std::nullopt, 1};
  }
  // This check keeps the loop below from reading past the end of the text.
  if (text.size() < length) return {std::nullopt, text.size()};
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[i]);
    // Only the bytes before the offending one are skipped, so that one is decoded afresh: C3 41
    // skips one byte, and the next call returns 'A'.
    if ((next & 0xC0) != 0x80) return {std::nullopt, i};
    point = (point << 6) | (next & 0x3F);
  }
  // Indexed by sequence length, 2 to 4: the smallest point that needs that many bytes. C0 80
  // decodes to 0, below 0x80, so this overlong form is refused, as are surrogates and points past
  // U+10FFFF; the whole sequence is then skipped.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kMinimum[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    return {std::nullopt, length};
  }
  return {point, length};
}

}  // namespace console
