#pragma once
// Plain mode's presenter: each screen as plain lines of text, for a screen reader or a
// braille display, a pipe or a file, and a terminal that cannot place its cursor. A pure
// function of the text written last and the screen now, as the frame composer is of the
// terminal's cells; the device (plain_terminal.h) writes what it returns.
//
// What a screen becomes
// =====================
// One line for each of the grid's rows, read in code page 437 and written in the locale's
// encoding: UTF-8, or the 7-bit look-alikes of the terminal's 7-bit form. Never a control
// character but the line feed that ends each line, so nothing can move, overwrite or
// colour what a reader has been given; a handbook line holding escape sequences shows
// them as glyphs.
//
//   - Blanks at a row's end go (spaces, and codes 0 and 255, which show as blanks).
//   - Frame and box-drawing characters (codes 179 to 223: the lines, corners and blocks of
//     both frames) show as blanks, and a row of nothing else is left out.
//   - A run of blank rows is one empty line; none at the top or the bottom.
//   - The row that holds the cursor (the prompt, or the error report) comes last, without
//     its leading blanks.
//   - Before the rows, a line that says where the student is (console::describe); before
//     that, from the second screen on, an empty line between the screens.
//
// A screen whose text is the text written last is not written again: moving the cursor or
// changing colours alone writes nothing. When only the cursor's row changed, at the same
// place (a line typed at a menu, echoed character by character), only that row is written
// again.

#include <array>
#include <string>

#include "console/text_screen.h"
#include "console/whereabouts.h"
#include "terminal/frame.h"

namespace tty {

class PlainComposer {
 public:
  explicit PlainComposer(Charset charset = Charset::utf8) : charset_(charset) {}

  // The lines that take a reader from the text written last to `screen` at `place`; empty
  // when there is nothing new to read. They become the text written last.
  std::string compose(const console::TextScreen& screen, const console::Whereabouts& place);

 private:
  using Rows = std::array<std::string, console::TextScreen::rows>;
  // A row's text, trailing blanks gone; `framed` tells whether frame characters were left
  // out of it.
  std::string rowText(const console::TextScreen& screen, int row, bool& framed) const;
  std::string placeLine(const console::Whereabouts& place) const;

  Charset charset_;
  bool written_ = false;  // a screen has been written
  Rows rows_;             // the text of the screen written last, row by row
  int cursorRow_ = 0;
  console::Whereabouts place_;
};

}  // namespace tty
