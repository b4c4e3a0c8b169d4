#pragma once
// Real terminal emulators for end-to-end checks: libvterm in this process, xterm.js
// (headless, under node) as a child. Both are fed a program's output stream and read back
// as cells: the character shown and its colours, which a byte compare cannot judge.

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

#include "support/temp_dir.h"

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
  Vterm(int rows, int columns) : vt_(vterm_new(rows, columns), vterm_free) {
    vterm_set_utf8(vt_.get(), 1);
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

}  // namespace emulators
