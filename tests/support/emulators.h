#pragma once
// Real terminal emulators for end-to-end checks: libvterm in this process, xterm.js
// (headless, under node) as a child. Both are fed a program's output stream and read back
// as cells: the character shown and its colours, which a byte compare cannot judge; and
// what a grid must look like in them.

#include <vterm.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/cp437.h"
#include "console/text_screen.h"
#include "support/temp_dir.h"
#include "terminal/seven_bit.h"
#include "terminal/terminfo.h"

namespace emulators {

// One cell as an emulator shows it. Colours are palette indexes, -1 for the terminal's
// default.
struct ShownCell {
  char32_t code = U' ';
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool blink = false;
};

struct ShownScreen {
  int rows = 0;
  int columns = 0;
  std::vector<ShownCell> cells;
  // Rows and columns from 1.
  const ShownCell& at(int row, int column) const {
    return cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
  }
};

class Vterm {
 public:
  // `utf8` off: bytes are characters of their own, as in the 7-bit form.
  Vterm(int rows, int columns, bool utf8 = true) : vt_(vterm_new(rows, columns), vterm_free) {
    vterm_set_utf8(vt_.get(), utf8 ? 1 : 0);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_set_callbacks(screen_, &kCallbacks, this);
    vterm_screen_reset(screen_, 1);
  }
  Vterm(const Vterm&) = delete;  // the callbacks hold its address
  Vterm& operator=(const Vterm&) = delete;
  void feed(std::string_view bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }
  void resize(int rows, int columns) { vterm_set_size(vt_.get(), rows, columns); }
  // The cursor, rows and columns from 1, and whether it is shown.
  struct Cursor {
    int row = 0;
    int column = 0;
    bool visible = false;
  };
  Cursor cursor() const { return cursor_; }
  ShownScreen screen() const {
    ShownScreen shown;
    vterm_get_size(vt_.get(), &shown.rows, &shown.columns);
    for (int row = 0; row < shown.rows; ++row) {
      for (int column = 0; column < shown.columns; ++column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        shown.cells.push_back({cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]),
                               index(cell.fg), index(cell.bg), cell.attrs.bold != 0,
                               cell.attrs.blink != 0});
      }
    }
    return shown;
  }

 private:
  static int index(const VTermColor& colour) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
    return VTERM_COLOR_IS_INDEXED(&colour) ? colour.indexed.idx : -2;
  }
  static int moveCursor(VTermPos pos, VTermPos, int visible, void* self) {
    static_cast<Vterm*>(self)->cursor_ = {pos.row + 1, pos.col + 1, visible != 0};
    return 1;
  }
  static int setProperty(VTermProp property, VTermValue* value, void* self) {
    if (property == VTERM_PROP_CURSORVISIBLE) {
      static_cast<Vterm*>(self)->cursor_.visible = value->boolean != 0;
    }
    return 1;
  }
  static constexpr VTermScreenCallbacks kCallbacks = {
      nullptr, nullptr, &Vterm::moveCursor, &Vterm::setProperty, nullptr, nullptr,
      nullptr, nullptr};
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* screen_ = nullptr;
  Cursor cursor_{1, 1, true};
};

// How the terminal is meant to show a grid.
struct Form {
  bool utf8 = true;
  int colours = 256;                // below 16, bright foregrounds show as bold
  tty::AlternateCharset alternate;  // the 7-bit form's line drawing
  bool foregrounds = true;          // compared (a multiplexer may redo them its own way)
};

// VT100 graphic characters as emulators show them.
inline char32_t decGraphic(char graphic) {
  constexpr std::pair<char, char32_t> table[] = {
      {'`', U'\u25C6'}, {'a', U'\u2592'}, {'f', U'\u00B0'}, {'g', U'\u00B1'}, {'j', U'\u2518'},
      {'k', U'\u2510'}, {'l', U'\u250C'}, {'m', U'\u2514'}, {'n', U'\u253C'}, {'q', U'\u2500'},
      {'t', U'\u251C'}, {'u', U'\u2524'}, {'v', U'\u2534'}, {'w', U'\u252C'}, {'x', U'\u2502'},
      {'y', U'\u2264'}, {'z', U'\u2265'}, {'{', U'\u03C0'}, {'}', U'\u00A3'}, {'~', U'\u00B7'},
      {'0', U'\u2588'}, {'+', U'\u2192'}, {',', U'\u2190'}, {'-', U'\u2191'}, {'.', U'\u2193'},
  };
  for (auto [from, to] : table) {
    if (from == graphic) return to;
  }
  return U'?';
}

inline char32_t expectedGlyph(std::uint8_t code, const Form& form) {
  if (form.utf8) return console::cp437Glyph(code);
  tty::SevenBitGlyph glyph = tty::sevenBitGlyph(code);
  return form.alternate.has(glyph.graphic) ? decGraphic(glyph.graphic)
                                           : static_cast<char32_t>(glyph.ascii);
}

inline int ansi(int pcColour) {
  constexpr int table[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return table[pcColour & 7];
}

inline std::string describe(const ShownCell& cell) {
  char text[96];
  std::snprintf(text, sizeof text, "U+%04X fg %d bg %d%s%s", static_cast<unsigned>(cell.code),
                cell.fg, cell.bg, cell.bold ? " bold" : "", cell.blink ? " blink" : "");
  return text;
}

// The cells that differ from the grid, a few of them described; empty when none does. The
// window's row r shows the grid's row r + shift. Only rows up to `lastRow` of the grid are
// the grid's; the rest of a larger window must be blank in the terminal's own colours. A
// blank's foreground cannot be seen and is not compared.
inline std::string differences(const ShownScreen& shown, const console::TextScreen& grid, const Form& form,
                        int lastRow = console::TextScreen::rows, int shift = 0) {
  std::string found;
  int count = 0;
  for (int row = 1; row <= shown.rows; ++row) {
    const int gridRow = row + shift;
    for (int column = 1; column <= shown.columns; ++column) {
      ShownCell want;
      bool inGrid = gridRow <= lastRow && column <= console::TextScreen::columns;
      if (inGrid) {
        const console::Cell& cell = grid.cell(gridRow, column);
        bool bright = (cell.attribute & 0x08) != 0;
        want = {expectedGlyph(cell.code, form),
                ansi(cell.attribute) + (bright && form.colours >= 16 ? 8 : 0),
                ansi(cell.attribute >> 4), bright && form.colours < 16,
                (cell.attribute & 0x80) != 0};
      } else if (gridRow <= console::TextScreen::rows && column <= console::TextScreen::columns) {
        continue;  // the grid's own row 25, given back to the shell at the end
      }
      const ShownCell& have = shown.at(row, column);
      bool blank = want.code == U' ';
      bool same = have.code == want.code && have.bg == want.bg &&
                  (blank || !form.foregrounds ||
                   (have.fg == want.fg && have.bold == want.bold && have.blink == want.blink));
      if (same) continue;
      if (++count <= 4) {
        found += "row " + std::to_string(row) + " column " + std::to_string(column) + ": shows " +
                 describe(have) + ", not " + describe(want) + "\n";
      }
    }
  }
  return count == 0 ? "" : std::to_string(count) + " cells differ:\n" + found;
}

#ifdef XTERM_NODE_MODULES
// A replay in xterm.js: feed the stream up to an offset, resize, dump the screen.
class XtermReplay {
 public:
  XtermReplay(int rows, int columns) { script_ << "size " << columns << ' ' << rows << '\n'; }
  void feedTo(std::size_t end) { script_ << "feed " << end << '\n'; }
  void resize(int rows, int columns) { script_ << "resize " << columns << ' ' << rows << '\n'; }
  void dump() { script_ << "dump\n"; }

  // Runs it over `stream`: one screen per dump, in order. Throws with xterm.js's own word
  // when it fails, as it does on a sequence it cannot take.
  std::vector<ShownScreen> run(const std::string& stream) const {
    test_support::TempDir dir("hb-xterm");
    std::ofstream(dir / "stream", std::ios::binary) << stream;
    std::ofstream(dir / "script") << script_.str();
    std::string command = "NODE_PATH=" XTERM_NODE_MODULES " node " XTERM_CELLS_SCRIPT " " +
                          (dir / "stream").string() + " " + (dir / "script").string() + " 2>" +
                          (dir / "errors").string();
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run node");
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    int status = ::pclose(pipe);
    if (status != 0) {
      std::ifstream errors(dir / "errors");
      std::string first;
      std::getline(errors, first);
      throw std::runtime_error("xterm.js: " + first.substr(0, 300));
    }
    return parse(out);
  }

 private:
  static std::vector<ShownScreen> parse(const std::string& text) {
    std::vector<ShownScreen> screens;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
      if (word != "screen") throw std::runtime_error("xterm.js: unexpected output");
      ShownScreen shown;
      in >> shown.columns >> shown.rows;
      for (int i = 0; i < shown.rows * shown.columns; ++i) {
        long code = 0;
        int flags = 0;
        char comma = 0;
        ShownCell cell;
        in >> code >> comma >> cell.fg >> comma >> cell.bg >> comma >> flags;
        cell.code = static_cast<char32_t>(code);
        cell.bold = (flags & 1) != 0;
        cell.blink = (flags & 2) != 0;
        shown.cells.push_back(cell);
      }
      screens.push_back(std::move(shown));
    }
    return screens;
  }
  std::ostringstream script_;
};
#endif  // XTERM_NODE_MODULES: where the build has put xterm.js

}  // namespace emulators
