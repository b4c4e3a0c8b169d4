/* The usual way to draw these screens: ncursesw, as a small C program would use it.
 *   curses_play frames FRAMES    plays every frame, one refresh each, each followed by a
 *                                marker
 *   curses_play session FRAMES   the first frame, the second at the first key, then echoes
 *                                printable keys at the cursor until Return */
#define _XOPEN_SOURCE_EXTENDED 1
#include <curses.h>
#include <limits.h>
#include <locale.h>
#include <wchar.h>

#include "frames.h"

/* PC colours 0-7 as curses colours. */
static const short curses_colour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                       COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

static short pair_for(uint8_t attribute) {
  static char made[128];
  int index = attribute & 0x7F;
  if (!made[index]) {
    short fg = (short)(curses_colour[attribute & 7] + ((attribute & 8) ? 8 : 0));
    init_pair((short)(index + 1), fg, curses_colour[(attribute >> 4) & 7]);
    made[index] = 1;
  }
  return (short)(index + 1);
}

static void draw(const struct frame* f) {
  if (f->scrolls > 0 && f->scrolls < ROWS - 1 && !f->cleared) wscrl(stdscr, f->scrolls);
  cchar_t row[COLUMNS];
  for (int y = 0; y < ROWS; ++y) {
    for (int x = 0; x < COLUMNS; ++x) {
      const struct cell* c = &f->cells[y * COLUMNS + x];
      wchar_t glyph[2] = {(wchar_t)c->glyph, L'\0'};
      setcchar(&row[x], glyph, (c->attribute & 0x80) ? A_BLINK : A_NORMAL, pair_for(c->attribute),
               NULL);
    }
    mvadd_wchnstr(y, 0, row, COLUMNS);
  }
  if (f->cursor_shown) move(f->row - 1, f->column - 1);
  curs_set(f->cursor_shown ? 1 : 0);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: curses_play frames|session FRAMES\n", stderr);
    return 2;
  }
  int count = 0;
  /* A session shows two frames; its memory is not to hold a whole walk. */
  int session = strcmp(argv[1], "session") == 0;
  struct frame* frames = read_frames(argv[2], session ? 2 : INT_MAX, &count);
  if (count < 2) return 1;
  setlocale(LC_ALL, "");
  if (newterm(NULL, stdout, stdin) == NULL) return 1;
  raw();
  noecho();
  nonl();
  start_color();
  scrollok(stdscr, TRUE);
  idlok(stdscr, TRUE);
  setscrreg(0, ROWS - 2);
  if (!session) {
    for (int i = 0; i < count; ++i) {
      draw(&frames[i]);
      refresh();
      write_marker();
    }
  } else {
    draw(&frames[0]);
    int at_menu = 0;
    for (;;) {
      wint_t key = 0;
      if (get_wch(&key) == ERR) break; /* get_wch refreshes before it waits */
      if (!at_menu) {
        draw(&frames[1]);
        at_menu = 1;
      } else if (key == '\r' || key == '\n') {
        break;
      } else if (key >= 32 && key <= 126) {
        addch((chtype)key);
      }
    }
  }
  endwin();
  free(frames);
  return 0;
}
