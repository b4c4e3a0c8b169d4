/*
 * Renders a grid row by row, cutting each row into runs of equal attribute and writing each run's
 * codes, escaped or as UTF-8 glyphs, inside one span.
 */
#include "console/screen_html.h"

#include "console/cp437.h"

namespace console {

namespace {

void appendHtmlGlyph(std::string& out, std::uint8_t code) {
  switch (code) {
    case '<':
      out += "&lt;";
      return;
    case '>':
      out += "&gt;";
      return;
    case '&':
      out += "&amp;";
      return;
    default:
      out += cp437Utf8(code);
  }
}

}  // namespace

std::string renderHtml(const TextScreen& screen) {
  std::string out = "<pre class=\"screen\">";
  for (int row = 1; row <= TextScreen::rows; ++row) {
    int column = 1;
    while (column <= TextScreen::columns) {
      std::uint8_t attribute = screen.cell(row, column).attribute;
      out += "<span style=\"color:";
      out += pcPalette[attribute & 0x0F];
      out += ";background:";
      // Bit 7 is blink, so the mask leaves it out: 0x9E gives background 1, foreground 14 and
      // blink.
      out += pcPalette[(attribute >> 4) & 0x07];
      out += (attribute & 0x80) ? "\" class=\"blink\">" : "\">";
      // The first cell always matches its own attribute, so each pass of the outer loop advances
      // column.
      for (; column <= TextScreen::columns && screen.cell(row, column).attribute == attribute;
           ++column) {
        appendHtmlGlyph(out, screen.cell(row, column).code);
      }
      out += "</span>";
    }
    out += '\n';
  }
  out += "</pre>\n";
  return out;
}

}  // namespace console
