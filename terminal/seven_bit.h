#pragma once
// The 7-bit form of the code page 437 glyphs, for a terminal whose locale is not UTF-8:
// line and block drawing as VT100 graphic characters (sent through the terminal's alternate
// character set), everything else as a printable ASCII look-alike.

#include <cstdint>

namespace tty {

struct SevenBitGlyph {
  // The VT100 graphic character that draws it ('q' a horizontal line, 'l' a top left
  // corner, ...); 0 for none. Double lines draw as single ones: that is all VT100 has.
  char graphic;
  // The printable ASCII character (0x20 to 0x7e) that stands for it otherwise.
  char ascii;
};

SevenBitGlyph sevenBitGlyph(std::uint8_t code) noexcept;

}  // namespace tty
