#pragma once
// The count behind the choice, on a clear, between erasing the grid and painting what
// differs from the blank grid, or painting what differs from the terminal as it stands.
// It runs on every clear, so it goes sixteen cells at a time where the processor can, eight
// where it has SSE2 alone, one by one elsewhere; every form gives the same count.

#include "console/text_screen.h"

namespace tty {

// Over every cell of the grid, +1 where it is not `blank` (it would be painted after an
// erase), less 1 where it differs from what the terminal shows (it is painted as things
// stand); a cell that repeats the one before it in its row counts 0 where the terminal
// repeats (`repeat`), for a run goes out as its first glyph and a count. `cells` is that
// sum; `high` the same sum over the cells of codes from 128 on, whose glyphs may be wider.
struct EraseCount {
  int cells = 0;
  int high = 0;
  friend bool operator==(const EraseCount&, const EraseCount&) = default;
};

// `wanted` and `shown` are whole grids, row after row.
using EraseCounter = EraseCount (*)(const console::Cell* wanted, const console::Cell* shown,
                                    console::Cell blank, bool repeat);

// Cell by cell: the count as it is defined.
EraseCount eraseCountPlain(const console::Cell* wanted, const console::Cell* shown,
                           console::Cell blank, bool repeat);
// Eight cells at a time (SSE2), sixteen (AVX2); null where this build or this processor has
// no such form.
EraseCounter eraseCounterSse2();
EraseCounter eraseCounterAvx2();
// The fastest form this processor runs.
EraseCounter eraseCounter();

}  // namespace tty
