/*
 * Turns a code page 437 byte into its 7-bit forms by lookup in two 256-entry tables, one of ASCII
 * look-alikes and one of VT100 graphic characters. The second is expanded at compile time from a
 * sparse list, so a lookup is two array reads with no state.
 */
#include "terminal/seven_bit.h"

#include <array>
#include <string_view>

namespace tty {

namespace {

// 32 codes a line. Codes 32 to 126 are themselves; the rest are look-alikes: accents
// dropped, lines as + - | =, shades and blocks as #.
constexpr std::string_view kAscii =
    " oo*****#o#o+dd*><|!PS_|^v><L-^v"
    " !\"#$%&'()*+,-./0123456789:;<=>?"
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmnopqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"
    "aiounNao?--//!<>###|+++++|++++++"
    "++++-++++++++=+++++++++++++#####"
    "aBGnSsutFOOd8fen=+><||/~o..vn2# ";
// A lost or extra character would shift the look-alike of every later code; the full 256 also
// keeps any byte index in range.
static_assert(kAscii.size() == 256);

struct Graphic {
  std::uint8_t code;
  char graphic;
};

// The glyphs a VT100's graphic set can draw.
constexpr Graphic kGraphics[] = {
    {4, '`'},   {7, '~'},   {24, '-'},  {25, '.'},  {26, '+'},  {27, ','},  {156, '}'}, {176, 'a'},
    {177, 'a'}, {178, 'a'}, {179, 'x'}, {180, 'u'}, {181, 'u'}, {182, 'u'}, {183, 'k'}, {184, 'k'},
    {185, 'u'}, {186, 'x'}, {187, 'k'}, {188, 'j'}, {189, 'j'}, {190, 'j'}, {191, 'k'}, {192, 'm'},
    {193, 'v'}, {194, 'w'}, {195, 't'}, {196, 'q'}, {197, 'n'}, {198, 't'}, {199, 't'}, {200, 'm'},
    {201, 'l'}, {202, 'v'}, {203, 'w'}, {204, 't'}, {205, 'q'}, {206, 'n'}, {207, 'v'}, {208, 'v'},
    {209, 'w'}, {210, 'w'}, {211, 'm'}, {212, 'm'}, {213, 'l'}, {214, 'l'}, {215, 'n'}, {216, 'n'},
    {217, 'j'}, {218, 'l'}, {219, '0'}, {220, '0'}, {221, '0'}, {222, '0'}, {223, '0'}, {227, '{'},
    {241, 'g'}, {242, 'z'}, {243, 'y'}, {248, 'f'}, {249, '~'}, {250, '~'},
};

constexpr std::array<char, 256> graphicTable() {
  std::array<char, 256> table{};
  // Codes not listed keep the zero from the initialiser, which means no graphic; a code listed
  // twice would take its last entry.
  for (const Graphic& entry : kGraphics) table[entry.code] = entry.graphic;
  return table;
}

constexpr std::array<char, 256> kGraphicOf = graphicTable();

}  // namespace

// The braces fill graphic first, then ascii: 205 gives 'q' and '=', 65 gives 0 and 'A'.
SevenBitGlyph sevenBitGlyph(std::uint8_t code) noexcept { return {kGraphicOf[code], kAscii[code]}; }

}  // namespace tty
