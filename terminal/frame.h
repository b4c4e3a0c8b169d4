#pragma once
// Builds the bytes of one terminal frame from the grid: only what changed since the frame
// before, a scroll of the text window as a scroll, and nothing at all when nothing changed.
// It keeps a copy of what the terminal shows; it never touches a descriptor.

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "console/text_screen.h"

namespace tty {

using console::Cell;
using console::ScreenEvents;
using console::TextScreen;

struct TerminalSize {
  int rows = TextScreen::rows;
  int columns = TextScreen::columns;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

class FrameComposer {
 public:
  // With fewer than 16 colours, bright foregrounds go out as bold.
  explicit FrameComposer(int colours);

  // Forgets what the terminal shows: the next frame clears it and paints every cell.
  // `cursorHidden` tells whether the cursor is known to be hidden now.
  void reset(TerminalSize size, bool cursorHidden);
  // As reset, for a terminal whose modes are as the last frame left them (a resize).
  void repaint(TerminalSize size);
  // The grid fits; otherwise frames show a notice asking for a larger window.
  bool fits() const {
    return size_.rows >= TextScreen::rows && size_.columns >= TextScreen::columns;
  }

  // Appends the next frame to `out`, wrapped in synchronized output; appends nothing when
  // the terminal already shows the grid. `events` are the screen's events since the last
  // frame, taken by the caller.
  void compose(const TextScreen& screen, const ScreenEvents& events, std::string& out);

 private:
  static constexpr int kRows = TextScreen::rows;
  static constexpr int kColumns = TextScreen::columns;
  enum class Visibility { unknown, hidden, shown };

  void clearTerminal();
  void eraseGrid(std::uint8_t attribute);
  void scrollWindow(int count, const TextScreen& screen);
  void paintChanges(const TextScreen& screen);
  void paintRow(int row, const Cell* wanted);
  int paintRun(const Cell* wanted, Cell* shown, int column, bool all);
  int gapWorthWriting(const Cell* wanted, const Cell* shown, int column) const;
  void placeCursor(const TextScreen& screen);
  void showNotice();
  void moveTo(int row, int column);
  void usePen(std::uint8_t attribute);
  void forgetCursor() { cursorRow_ = cursorColumn_ = 0; }
  Cell* shownRow(int row) { return &shown_[static_cast<std::size_t>((row - 1) * kColumns)]; }

  // The frame is built here, through a plain pointer: a full repaint is some thousands of
  // glyphs, and string appends would cost several times the work of the glyphs themselves.
  void put(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void put(char byte) { *at_++ = byte; }
  void putNumber(int value);

  std::unique_ptr<char[]> bytes_;  // room for the largest frame
  char* at_ = nullptr;
  std::array<Cell, kRows * kColumns> shown_{};  // what the terminal shows, where known
  std::array<bool, kRows + 1> stale_{};         // by row: shown_ unknown, paint every cell
  TerminalSize size_{};
  bool repaint_ = true;
  bool noticeShown_ = false;
  int pen_ = -1;  // the attribute the terminal writes in; -1 when unknown
  int cursorRow_ = 0;
  int cursorColumn_ = 0;  // 0 when unknown
  Visibility cursor_ = Visibility::unknown;
  bool brightByBold_;
};

}  // namespace tty
