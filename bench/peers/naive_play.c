/* The plainest way to show a screen: every frame repaints every cell from the top left,
 * with a full colour change wherever the colours change, in one write.
 *   naive_play FRAMES */
#include <limits.h>

#include "frames.h"

/* PC colours hold blue in bit 0 and red in bit 2, ANSI colours the other way round: 1 (blue)
   becomes '4', 4 (red) becomes '1'. */
static const char ansi[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

/* Returns the place after the last byte and adds no terminator. Three bytes is the longest form,
   for points up to 0xFFFF: 0x2554 becomes E2 95 94. */
static char* put_utf8(char* at, uint32_t point) {
  if (point < 0x80) {
    *at++ = (char)point;
  } else if (point < 0x800) {
    *at++ = (char)(0xC0 | point >> 6);
    *at++ = (char)(0x80 | (point & 0x3F));
  } else {
    *at++ = (char)(0xE0 | point >> 12);
    *at++ = (char)(0x80 | ((point >> 6) & 0x3F));
    *at++ = (char)(0x80 | (point & 0x3F));
  }
  return at;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: naive_play FRAMES\n", stderr);
    return 2;
  }
  int count = 0;
  struct frame* frames = read_frames(argv[1], INT_MAX, &count);
  /* A cell takes at most 12 bytes of colour and 3 of glyph; the spare 5 a cell leave room for the
     cursor moves. */
  static char out[ROWS * COLUMNS * 20 + 64];
  for (int i = 0; i < count; ++i) {
    const struct frame* f = &frames[i];
    char* at = out;
    /* No attribute equals -1, so the first cell of each frame sets its colours. */
    int pen = -1;
    for (int y = 0; y < ROWS; ++y) {
      at += sprintf(at, "\033[%d;1H", y + 1);
      for (int x = 0; x < COLUMNS; ++x) {
        const struct cell* c = &f->cells[y * COLUMNS + x];
        if (c->attribute != pen) {
          int a = c->attribute;
          /* The leading 0 drops a blink left by the cell before. Attribute 0x1E gives 0;93;44. */
          at += sprintf(at, "\033[0;%s%c%c;4%cm", (a & 0x80) ? "5;" : "", (a & 8) ? '9' : '3',
                        ansi[a & 7], ansi[(a >> 4) & 7]);
          pen = a;
        }
        at = put_utf8(at, c->glyph);
      }
    }
    if (f->cursor_shown) {
      at += sprintf(at, "\033[%d;%dH\033[?25h", f->row, f->column);
    } else {
      at += sprintf(at, "\033[?25l");
    }
    if (write(STDOUT_FILENO, out, (size_t)(at - out)) < 0) return 1;
    write_marker();
  }
  free(frames);
  return 0;
}
