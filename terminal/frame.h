#pragma once
// Builds the bytes of one terminal frame from the grid: only what changed since the frame
// before, a scroll of the text window as a scroll, and nothing at all when nothing changed.
// What the terminal shows is a value of its own (TerminalShown), kept by the caller; the
// composer never touches a descriptor.
//
// What goes to the terminal
// =========================
// A small fixed subset of control sequences, which xterm, VTE, tmux, screen and the Linux
// console all understand (CSI is ESC [). The composer sends all of them in its frames but
// the take-over, which terminal.cpp sends, and the hand-back at the end, which signals.h
// holds (a crash sends it too):
//
//   CSI row ; column H    CUP, cursor position; CSI row H for column 1, CSI H for the top
//                         left
//   CSI ... m             SGR: 30-37 foreground, 40-47 background, 90-97 bright foreground
//                         when terminfo gives 16 colours or more, otherwise 1 (bold) for
//                         bright; 5 for blink. Only what differs from the pen before (1 or
//                         5 turned on, a new foreground, a new background); from 0,
//                         CSI 0 ; ... m, when bold or blink goes off or the pen is unknown.
//                         CSI 0 m alone before the terminal is erased in its own
//                         colours, before a scroll on a terminal wider than the grid (the
//                         rows brought in stay the terminal's own beside it), and before
//                         the notice
//   CSI 2 J, CSI J,       ED, erase the screen / from the cursor on / from its start to
//   CSI 1 J               the cursor, in the current background only where terminfo says
//                         the terminal erases so (bce); elsewhere blanks are painted
//   CSI n X, CSI K        ECH, EL: a run of blanks, or the row's blank tail, erased in
//                         the pen's background; only with bce, and each only where
//                         terminfo has it in this form
//   CSI n b               REP after a glyph: a run of it, where terminfo has it (never of
//                         a multibyte glyph inside tmux, which repeats only ASCII)
//   CSI 1 ; 24 r          DECSTBM with every erase of the whole terminal: the text window
//                         is the scroll region, so LF at its bottom row scrolls it (CSI 1 ;
//                         23 r while a 24-row window shows grid rows 2 to 25)
//   LF, CR, CR LF, BS,    cursor moves, the shortest of them: within a row (CUF, CUB, CHA;
//   CSI n C / D / G / d   n left out for 1) and between rows (VPA, LF)
//   smacs, rmacs          terminfo's own, for line drawing in the 7-bit form
//   CSI ? 25 l / h        DECTCEM, cursor hidden / shown
//   CSI ? 2026 h / l      synchronized output around a frame that changes more than one
//                         row; a frame of one row cannot tear and goes out bare
//   BEL                   the bell, at most one per frame
//   the notice            "Please make the window at least 80 columns by 24 rows.", cut
//                         to the window's width, after CSI 0 m CSI H CSI 2 J
//
// A window of 24 rows shows rows 1 to 24 of the grid: the text window, which is all the
// browser writes. While row 25 holds a visible cell (anything but a blank) or the shown
// cursor, it shows rows 2 to 25 instead; a change between the two repaints it whole.
//
// The take-over: CSI ? 7 l (DECAWM, autowrap off while running, so that writing the cell
// at row 25, column 80 scrolls nothing), CSI ? 25 l, and in the 7-bit form terminfo's
// enacs. The hand-back: CSI 0 m, CSI r (the whole screen scrolls again), CSI ? 7 h,
// CSI ? 25 h and CSI 25 ; 1 H, then CR LF to leave the cursor below the grid, or, on a
// terminal of exactly 25 rows whose row 25 is blank, CSI 2 K (EL) so the prompt takes
// that row. On 24 rows the CUP stops at the bottom row, and the CR LF moves the last
// screen up one row to give the prompt a row of its own. A crash sends CSI ? 2026 l
// before it, to end a frame it may have cut short.
//
// Every cell goes out as the UTF-8 form of its code page 437 glyph, or in the 7-bit form
// (outside a UTF-8 locale, or with --charset ascii) as a line-drawing character or an ASCII
// look-alike, so no byte of the grid ever reaches the terminal as a control: a handbook
// line holding escape sequences shows them as glyphs and changes nothing.
//
// No alternate screen: the grid is drawn at the top left of the normal screen and stays
// there after the end, with the shell's prompt below it.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "console/text_screen.h"
#include "terminal/erase_count.h"
#include "terminal/terminfo.h"

namespace tty {

using console::Cell;
using console::ScreenEvents;
using console::TextScreen;

struct TerminalSize {
  int rows = TextScreen::rows;
  int columns = TextScreen::columns;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// How glyphs reach the terminal: code page 437 in UTF-8, or the 7-bit form (line drawing
// through the alternate character set, ASCII look-alikes for the rest) for any other locale.
enum class Charset { utf8, ascii };

// What a terminal shows, as far as the composer knows it: a copy of the screen last shown
// (its cells, its cursor and the counts seen), and the terminal's own state once that
// frame was written: its size, its colours, where its cursor stands and whether it is
// shown. Everything a frame starts from is here; the composer keeps nothing between
// frames. The copy is also what a repaint after a resize shows.
class TerminalShown {
 public:
  // Forgets what the terminal shows: the next frame clears it and paints every cell.
  // `cursorHidden` tells whether the cursor is known to be hidden now.
  void forget(TerminalSize size, bool cursorHidden);
  // As forget, for a terminal whose modes are as the last frame left them (a resize).
  void resized(TerminalSize size);
  // The fewest rows a window may have: the text window's, rows 1 to 24 of the grid.
  static constexpr int fewestRows = TextScreen::windowBottom;
  // The grid fits; otherwise frames show a notice asking for a larger window.
  bool fits() const { return size_.rows >= fewestRows && size_.columns >= TextScreen::columns; }
  // Row 25 of the screen last shown holds only blanks (or code 0).
  bool bottomRowBlank() const;

 private:
  friend class FrameComposer;
  enum class Visibility : std::uint8_t { unknown, hidden, shown };
  static constexpr int kColumns = TextScreen::columns;
  static constexpr std::size_t kCells = TextScreen::rows * kColumns;
  Cell* row(int number) { return &cells_[static_cast<std::size_t>((number - 1) * kColumns)]; }
  const Cell* row(int number) const {
    return &cells_[static_cast<std::size_t>((number - 1) * kColumns)];
  }

  // The screen last shown. While `known_`, the terminal shows these very cells.
  std::array<Cell, kCells> cells_{};
  int screenRow_ = 1;
  int screenColumn_ = 1;
  bool screenCursorShown_ = false;
  console::ScreenCounts counts_{};
  // The terminal.
  TerminalSize size_{};
  bool known_ = false;
  bool noticeShown_ = false;
  int pen_ = -1;  // the attribute the terminal writes in; -1 when unknown
  int cursorRow_ = 0;
  int cursorColumn_ = 0;  // 0 when unknown
  Visibility cursor_ = Visibility::unknown;
  int rowOffset_ = 0;  // grid row r is on terminal row r - rowOffset_
};

// Builds the bytes of a terminal frame: a function of what the terminal shows and the
// screen now, and of the terminal's fixed capabilities. The caller writes the bytes.
class FrameComposer {
 public:
  explicit FrameComposer(const Capabilities& capabilities, Charset charset = Charset::utf8);

  // The bytes that bring a terminal that shows `shown` to `now`; `shown` becomes what the
  // terminal shows once they are written. Empty when it shows `now` already. A frame that
  // changes more than one row is wrapped in synchronized output, so the terminal never
  // shows it half drawn; one row alone cannot tear and goes out bare. The bytes are the
  // composer's own, good until the next call: sent from where they were composed, a frame
  // needs no second buffer of its size, and none is allocated per frame.
  std::string_view compose(TerminalShown& shown, const TextScreen& now);
  // The screen last shown, again: after `shown` was forgotten or resized.
  std::string_view composeAgain(TerminalShown& shown);

 private:
  static constexpr int kRows = TextScreen::rows;
  static constexpr int kColumns = TextScreen::columns;
  using Visibility = TerminalShown::Visibility;
  // Which character set a glyph is sent in, in the 7-bit form: the line-drawing set prints
  // most of ASCII unchanged (capitals, digits, blanks), so those go out in either.
  enum class Set : std::uint8_t { either, text, lines };
  // One cell's bytes on the terminal, padded to 4 so a cell is one fixed copy.
  struct alignas(8) Glyph {
    char bytes[4];
    std::uint8_t length;
    Set set;
  };
  // What a frame is made from: a screen's cells (row after row), cursor and counts.
  struct Source {
    const Cell* cells;
    int cursorRow;
    int cursorColumn;
    bool cursorShown;
    console::ScreenCounts counts;
    const Cell* row(int number) const { return cells + (number - 1) * kColumns; }
  };

  std::string_view composeFrom(TerminalShown& shown, const Source& now);
  void placeRows(TerminalShown& shown, const Source& now);
  bool rowShown(int row) const { return row >= firstRow_ && row <= lastRow_; }
  void clearTerminal(const Source& now, const ScreenEvents& events);
  bool eraseIsCheaper(const Source& now, const TerminalShown& shown, std::uint8_t attribute) const;
  void eraseGrid(std::uint8_t attribute);
  void forgetAll(Cell blank);
  void scrollWindow(int count, const Source& now, const TerminalShown& shown);
  void paintChanges(const Source& now, TerminalShown& shown);
  void paintRows(const Source& now, TerminalShown& shown, int first, int last);
  void paintRow(int row, const Cell* wanted, const Cell* base);
  static int nextChange(const Cell* wanted, const Cell* shown, int column);
  int paintRun(const Cell* wanted, const Cell* shown, int column, bool all);
  void placeCursor(const Source& now);
  void showNotice(TerminalShown& shown);
  void moveTo(int row, int column);
  void putColumnMove(int from, int to);
  void usePen(std::uint8_t attribute);
  void leaveGraphics();
  void touch(int row) {
    if (touchedRow_ == 0) touchedRow_ = row;
    if (touchedRow_ != row) manyRows_ = true;
  }
  void forgetCursor() { cursorRow_ = cursorColumn_ = 0; }

  // The frame is built here, through a plain pointer: a full repaint is some thousands of
  // glyphs, and string appends would cost several times the work of the glyphs themselves.
  void put(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void put(char byte) { *at_++ = byte; }
  void putNumber(int value);

  // Fixed at construction.
  std::array<Glyph, 256> glyphs_{};
  std::string enterGraphics_;
  std::string leaveGraphics_;
  std::unique_ptr<char[]> bytes_;  // room for the largest frame
  bool brightByBold_;
  bool backColourErase_;
  bool repeat_;            // REP, after a glyph
  bool repeatMultibyte_;   // ... of more than one byte
  bool eraseCharacters_;   // ECH, in the pen's background: with bce
  bool eraseLine_;         // EL, the same
  bool runsMatter_;        // any of the three: runs of one cell are looked at
  EraseCounter countErase_;  // the fastest form of the weighing on this processor

  // The frame being made. The terminal's state is taken from TerminalShown at its start
  // and handed back at its end. The terminal shows the copy of the last screen, unless an
  // erase or a scroll has `rebased_` it: then by row, `base_` is what it shows there (a
  // row of the copy moved by a scroll, or blanks), null where that is unknown and every
  // cell is painted.
  char* at_ = nullptr;
  bool rebased_ = false;
  std::array<const Cell*, kRows + 1> base_{};
  std::array<Cell, kColumns> blanks_{};  // the row an erase or a scroll leaves
  TerminalSize size_{};
  int pen_ = -1;
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  Visibility cursor_ = Visibility::unknown;
  bool graphicsOn_ = false;  // the alternate character set, never left on between frames
  bool eraseToEnd_ = false;  // EL on this terminal: one as wide as the grid
  int touchedRow_ = 0;       // the first row this frame changed; 0 for none yet
  bool manyRows_ = false;    // it changed more than one
  // The grid's rows on the terminal: those from firstRow_ to lastRow_, grid row r on
  // terminal row r - rowOffset_. Every row is kept in grid rows but the numbers sent.
  int rowOffset_ = 0;
  int firstRow_ = 1;
  int lastRow_ = kRows;
};

}  // namespace tty
