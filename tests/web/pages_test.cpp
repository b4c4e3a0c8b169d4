// The fixed files of the page, and the tables made from the console's own.

#include "web/pages.h"

#include <gtest/gtest.h>

#include <fstream>

#include "console/screen_html.h"
#include "support/temp_dir.h"

namespace {

// Two sets of pages are built, from a directory with the font and from one without, since the font
// is the one file here that may be missing. Paths are matched exactly: another letter case, a
// doubled slash or a slash at the end finds nothing.
TEST(Pages, ServeTheFixedFilesOnly) {
  test_support::TempDir withFont("hb-fonts");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before Pages is given the directory.
  std::ofstream(withFont / std::string(web::fontFileName), std::ios::binary) << "ttf bytes";
  test_support::TempDir withoutFont("hb-no-fonts");
  web::Pages pages(withFont.path().string());
  web::Pages plain(withoutFont.path().string());
  struct Case {
    std::string_view path;
    std::string_view type;  // empty: not served
  };
  const Case cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/screen.js", "text/javascript; charset=utf-8"},
      {"/frame_codec.js", "text/javascript; charset=utf-8"},
      {"/reading.js", "text/javascript; charset=utf-8"},
      {"/protocol.js", "text/javascript; charset=utf-8"},
      {"/screen.css", "text/css; charset=utf-8"},
      {"/palette.css", "text/css; charset=utf-8"},
      {"/icon.svg", "image/svg+xml"},
      {"/cp437.js", "text/javascript; charset=utf-8"},
      {"/Px_IBM_VGA9.ttf", "font/ttf"},
      {"/index.html", ""},
      {"/session", ""},
      {"/screen.js/", ""},
      {"//screen.js", ""},
      {"/SCREEN.JS", ""},
      {"/../screen.js", ""},
  };
  for (const Case& c : cases) {
    const web::PageFile* file = pages.find(c.path);
    if (c.type.empty()) {
      EXPECT_EQ(file, nullptr) << c.path;
      continue;
    }
    // A null file must end the test here, as the next lines dereference it.
    ASSERT_NE(file, nullptr) << c.path;
    EXPECT_EQ(file->contentType, c.type) << c.path;
    EXPECT_FALSE(file->body.empty()) << c.path;
  }
  EXPECT_EQ(pages.find("/Px_IBM_VGA9.ttf")->body, "ttf bytes");
  EXPECT_TRUE(pages.hasFont());
  // Without the font its path is not served at all, rather than served with an empty body.
  EXPECT_EQ(plain.find("/Px_IBM_VGA9.ttf"), nullptr);
  EXPECT_FALSE(plain.hasFont());
  EXPECT_NE(pages.find("/")->body.find("id=\"screen\""), std::string_view::npos);
}

// The glyph table is one string of 256 escapes, six characters each, so the escape for code n
// begins n * 6 characters into it.
TEST(Pages, TablesComeFromTheConsole) {
  std::string glyphs = web::glyphModule();
  std::size_t escapes = 0;
  for (std::size_t at = glyphs.find("\\u"); at != std::string::npos; at = glyphs.find("\\u", at + 1)) {
    ++escapes;
  }
  EXPECT_EQ(escapes, 256u);
  // The table starts just after the first quotation mark of the module; code 60, for example, is
  // then read 360 characters further on.
  std::size_t table = glyphs.find("\"") + 1;
  EXPECT_EQ(glyphs.substr(table, 6), "\\u0020");                  // code 0 shows blank
  EXPECT_EQ(glyphs.substr(table + 1 * 6, 6), "\\u263A");          // code 1
  EXPECT_EQ(glyphs.substr(table + 32 * 6, 6), "\\u0020");         // the blank
  EXPECT_EQ(glyphs.substr(table + 60 * 6, 6), "\\u003C");         // <, a character like any
  EXPECT_EQ(glyphs.substr(table + 255 * 6, 6), "\\u00A0");        // code 255

  std::string palette = web::paletteSheet();
  // Foreground classes reach at least 14, while backgrounds must stop before 8.
  EXPECT_NE(palette.find(".f0 { color: #000000; }"), std::string::npos);
  EXPECT_NE(palette.find(".f14 { color: #FFFF55; }"), std::string::npos);
  EXPECT_NE(palette.find(".b3 { background-color: #00AAAA; }"), std::string::npos);
  EXPECT_EQ(palette.find(".b8"), std::string::npos);
  for (std::string_view colour : console::pcPalette) {
    EXPECT_NE(palette.find(colour), std::string::npos) << colour;
  }
}

}  // namespace
