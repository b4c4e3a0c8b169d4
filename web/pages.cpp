#include "web/pages.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "console/cp437.h"
#include "console/screen_html.h"

namespace web {

namespace embedded {
extern const std::string_view index_html;
extern const std::string_view screen_css;
extern const std::string_view screen_js;
}  // namespace embedded

namespace {

// A font larger than this is no font the page needs.
constexpr std::streamsize kLargestFont = 4 << 20;

std::string readFont(std::string_view directory) {
  std::ifstream in(std::string(directory) + "/" + std::string(fontFileName), std::ios::binary);
  if (!in) return {};
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(kLargestFont) + 1);
  in.read(bytes.data(), kLargestFont + 1);
  std::streamsize got = in.gcount();
  if (got <= 0 || got > kLargestFont) return {};
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

}  // namespace

std::string glyphModule() {
  std::string module =
      "// The glyph of each code page 437 code, as the server's console shows it.\n"
      "export const glyphs = \"";
  for (int code = 0; code < 256; ++code) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X",
                  static_cast<unsigned>(console::cp437Glyph(static_cast<std::uint8_t>(code))));
    module += escape;
  }
  module += "\";\n";
  return module;
}

std::string paletteSheet() {
  std::string sheet = "/* The PC's text colours, as the server's console shows them. */\n";
  for (std::size_t colour = 0; colour < console::pcPalette.size(); ++colour) {
    sheet += ".f" + std::to_string(colour) + " { color: " + std::string(console::pcPalette[colour]) +
             "; }\n";
  }
  // The background takes colours 0 to 7 only; bit 7 of an attribute is blink.
  for (std::size_t colour = 0; colour < 8; ++colour) {
    sheet += ".b" + std::to_string(colour) +
             " { background-color: " + std::string(console::pcPalette[colour]) + "; }\n";
  }
  return sheet;
}

Pages::Pages(std::string_view fontDirectory)
    : glyphs_(glyphModule()), palette_(paletteSheet()), font_(readFont(fontDirectory)) {
  files_ = {
      {"/", {"text/html; charset=utf-8", embedded::index_html}},
      {"/screen.css", {"text/css; charset=utf-8", embedded::screen_css}},
      {"/screen.js", {"text/javascript; charset=utf-8", embedded::screen_js}},
      {"/cp437.js", {"text/javascript; charset=utf-8", glyphs_}},
      {"/palette.css", {"text/css; charset=utf-8", palette_}},
  };
  if (!font_.empty()) files_.push_back({"/" + std::string(fontFileName), {"font/ttf", font_}});
}

const PageFile* Pages::find(std::string_view path) const {
  for (const auto& [served, file] : files_) {
    if (served == path) return &file;
  }
  return nullptr;
}

}  // namespace web
