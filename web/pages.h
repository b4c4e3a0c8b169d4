#pragma once
// The page's fixed files, the only things served besides the session's WebSocket. The
// HTML, CSS and JavaScript are built into the program, protocol.js among them, which is
// made at build time from the C++ that defines its numbers; the code page 437 table and
// the colour classes are made from the console's own tables; the VGA font is read once
// from the fonts-pc package, when it is installed (the page falls back to a local
// monospace font without it).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

struct PageFile {
  std::string_view contentType;
  std::string_view body;
};

inline constexpr std::string_view defaultFontDirectory = "/usr/share/fonts/pc";
inline constexpr std::string_view fontFileName = "Px_IBM_VGA9.ttf";

class Pages {
 public:
  explicit Pages(std::string_view fontDirectory = defaultFontDirectory);
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;

  // The file served at `path`; nothing for every other path.
  const PageFile* find(std::string_view path) const;
  bool hasFont() const { return !font_.empty(); }

 private:
  std::string glyphs_;
  std::string palette_;
  std::string font_;
  std::vector<std::pair<std::string, PageFile>> files_;
};

// The glyph table as the page's script module imports it.
std::string glyphModule();
// The colour classes of the page's cells: f0 to f15 foregrounds, b0 to b7 backgrounds.
std::string paletteSheet();

}  // namespace web
