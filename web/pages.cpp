/*
 * Builds the table of files the page is served from and looks request paths up in it. The
 * constructor first makes the two generated texts and reads the font, then fills the table with
 * views into those strings and into the embedded texts. Nothing changes after construction, so an
 * entry that a lookup returns stays valid as long as the Pages object does.
 */
#include "web/pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console/cp437.h"
#include "console/screen_html.h"

namespace web {

namespace embedded {
extern const std::string_view index_html;
extern const std::string_view screen_css;
extern const std::string_view screen_js;
extern const std::string_view frame_codec_js;
extern const std::string_view reading_js;
extern const std::string_view protocol_js;
extern const std::string_view icon_svg;
}  // namespace embedded

namespace {

// A font larger than this is no font the page needs.
constexpr std::size_t kLargestFont = 4 << 20;

// Plain POSIX reads: the iostreams of a static C++ runtime would cost every process of the
// program, terminal sessions too, their start-up and relocated data.
std::string readFont(std::string_view directory) {
  std::string path = std::string(directory) + "/" + std::string(fontFileName);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char block[16384];
  ssize_t got = 0;
  while (bytes.size() <= kLargestFont && (got = ::read(fd, block, sizeof block)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bytes.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Zero is the end of the file. A failed read leaves -1 here and the size limit leaves a positive
  // count, so a font read in part is dropped, not served.
  if (got != 0 || bytes.size() > kLargestFont) return {};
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
  // The bodies are views into glyphs_, palette_ and font_, so those strings must not change once
  // they are listed; a copied object's views would still point into the original.
  files_ = {
      {"/", {"text/html; charset=utf-8", embedded::index_html}},
      {"/screen.css", {"text/css; charset=utf-8", embedded::screen_css}},
      {"/screen.js", {"text/javascript; charset=utf-8", embedded::screen_js}},
      {"/frame_codec.js", {"text/javascript; charset=utf-8", embedded::frame_codec_js}},
      {"/reading.js", {"text/javascript; charset=utf-8", embedded::reading_js}},
      {"/protocol.js", {"text/javascript; charset=utf-8", embedded::protocol_js}},
      {"/icon.svg", {"image/svg+xml", embedded::icon_svg}},
      {"/cp437.js", {"text/javascript; charset=utf-8", glyphs_}},
      {"/palette.css", {"text/css; charset=utf-8", palette_}},
  };
  if (!font_.empty()) files_.push_back({"/" + std::string(fontFileName), {"font/ttf", font_}});
}

// The match is exact, so the caller strips any query first.
const PageFile* Pages::find(std::string_view path) const {
  for (const auto& [served, file] : files_) {
    if (served == path) return &file;
  }
  return nullptr;
}

}  // namespace web
