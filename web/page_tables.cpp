// Writes the page's protocol.js: the numbers the page's script shares with the server (the
// grid's size, the messages' kinds and the frames' flags, the place's kinds and menus, the prompt's
// colours, the largest message of keys, the PC key words), taken from the C++ that defines
// them. Run at build time: page_tables OUTPUT.js

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "browser/furniture.h"
#include "console/key_names.h"
#include "console/key_word.h"
#include "console/text_screen.h"
#include "console/whereabouts.h"
#include "web/frame_codec.h"

namespace {

std::string hex(console::KeyWord word) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
  return text;
}

// The names of an enumeration's values, from 0 to `last`, as a frozen array.
template <typename Enum, typename Name>
std::string namesOf(Enum last, Name name) {
  std::string text = "Object.freeze([";
  for (int i = 0; i <= static_cast<int>(last); ++i) {
    text += (i == 0 ? "\"" : ", \"") + std::string(name(static_cast<Enum>(i))) + "\"";
  }
  return text + "])";
}

template <typename Make>
std::string listOf(int count, Make make) {
  std::string text = "Object.freeze([";
  for (int i = 0; i < count; ++i) {
    text += i == 0 ? "\n  " : i % 10 == 0 ? ",\n  " : ", ";
    text += hex(make(i));
  }
  return text + ",\n])";
}

std::string module() {
  using console::TextScreen;
  namespace frame = web::frame;
  std::string js =
      "// The numbers the page shares with the server. Made at build time by\n"
      "// web/page_tables.cpp from the C++ that defines them (console/key_word.h,\n"
      "// console/key_names.h, console/text_screen.h, console/whereabouts.h,\n"
      "// browser/furniture.h, web/frame_codec.h): do not edit.\n\n";
  js += "export const ROWS = " + std::to_string(TextScreen::rows) + ";\n";
  js += "export const COLUMNS = " + std::to_string(TextScreen::columns) + ";\n";
  js += "// Rows 1 to WINDOW_ROWS scroll; the rows below never do.\n";
  js += "export const WINDOW_ROWS = " + std::to_string(TextScreen::windowBottom) + ";\n\n";
  js += "// A frame's first byte, a compressed frame's, and the bits of a frame's flags.\n";
  js += "export const FRAME = Object.freeze({ kind: " + std::to_string(frame::kind) +
        ", deflatedKind: " + std::to_string(frame::deflatedKind) +
        ", cleared: " + std::to_string(frame::cleared) +
        ", scrolled: " + std::to_string(frame::scrolled) +
        ", bell: " + std::to_string(frame::bell) +
        ", cursorFollows: " + std::to_string(frame::cursorFollows) +
        ", placed: " + std::to_string(frame::placed) + " });\n";
  using Kind = console::Whereabouts::Kind;
  using Menu = console::Whereabouts::Menu;
  js +=
      "// A place's first byte: the kind's and the menu's bits, and the bit of a reading that\n"
      "// continues the one before.\n";
  js += "export const PLACE = Object.freeze({ kindBits: " + std::to_string(web::place::kindBits) +
        ", menuBits: " + std::to_string(web::place::menuBits) +
        ", menuShift: " + std::to_string(web::place::menuShift) +
        ", continues: " + std::to_string(web::place::continues) + " });\n";
  js += "// The kinds of place and the menus, by their numbers.\n";
  js += "export const PLACE_KINDS = " + namesOf(Kind::runTimeError, web::kindName) + ";\n";
  js += "export const MENUS = " + namesOf(Menu::degreePrograms, web::menuName) + ";\n";
  js +=
      "// The attribute of the prompts: the any-key prompt, and a menu's with its typed number.\n";
  js += "export const PROMPT_ATTRIBUTE = " +
        std::to_string(browser::promptForeground | browser::promptBackground << 4) + ";\n\n";
  js += "// The most bytes in one message of keys, two a key.\n";
  js += "export const LARGEST_KEYS_MESSAGE = " + std::to_string(web::largestKeysMessage) + ";\n\n";
  js +=
      "// PC key words: the character code in the low byte; an extended key's is 0, and its\n"
      "// scan code is in the high byte. KEY holds the keys of the key notation, by name.\n";
  js += "export const KEY = Object.freeze({\n";
  for (const console::NamedKey& named : console::namedKeys) {
    js += "  " + std::string(named.name) + ": " + hex(named.key) + ",\n";
  }
  js += "});\n";
  js += "export const SHIFT_TAB = " + hex(console::key::shiftTab) + ";\n";
  js += "// Ctrl+A to Ctrl+Z, Alt+A to Alt+Z, and Alt+0 to Alt+9 by digit.\n";
  js += "export const CTRL_LETTER_KEYS = " +
        listOf(26, [](int i) { return console::ctrlLetter(static_cast<char>('a' + i)); }) + ";\n";
  js += "export const ALT_LETTER_KEYS = " +
        listOf(26, [](int i) { return console::altLetter(static_cast<char>('a' + i)); }) + ";\n";
  js += "export const ALT_DIGIT_KEYS = " + listOf(10, console::altDigit) + ";\n";
  js += "export const ALT_MINUS = " + hex(console::key::altMinus) + ";\n";
  js += "export const ALT_EQUAL = " + hex(console::key::altEqual) + ";\n";
  return js;
}

// FNV-1a, 64 bits: enough to tell one build of the page from another.
std::uint64_t hashOf(std::string_view bytes, std::uint64_t hash = 0xCBF29CE484222325u) {
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 0x100000001B3u;
  return hash;
}

bool readFile(const char* path, std::string& bytes) {
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) return false;
  char block[16384];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0) bytes.append(block, got);
  const bool read = std::ferror(in) == 0;
  std::fclose(in);
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: page_tables OUTPUT.js [PAGE-FILE...]\n");
    return 2;
  }
  std::string text = module();
  // Which build of the page this is: its numbers and its files. A page that outlives its
  // server compares it with the server's before it starts a session without a reload.
  std::uint64_t build = hashOf(text);
  for (int i = 2; i < argc; ++i) {
    std::string bytes;
    if (!readFile(argv[i], bytes)) {
      std::perror(argv[i]);
      return 1;
    }
    build = hashOf(bytes, build);
  }
  char identity[17];
  std::snprintf(identity, sizeof identity, "%016llx", static_cast<unsigned long long>(build));
  text += "// Which build of the page this is, from its numbers and its files.\n";
  text += "export const PAGE_BUILD = \"" + std::string(identity) + "\";\n";
  const std::string temporary = std::string(argv[1]) + ".new";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) {
    std::perror(temporary.c_str());
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
