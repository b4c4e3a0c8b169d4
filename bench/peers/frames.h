/* The frames file the peers play (see bench/journeys.h), read whole. */
#ifndef BENCH_PEERS_FRAMES_H
#define BENCH_PEERS_FRAMES_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { ROWS = 25, COLUMNS = 80 };

struct cell {
  uint32_t glyph;    /* a Unicode code point */
  uint8_t attribute; /* PC colours: bits 0-3 foreground, 4-6 background, 7 blink */
};

struct frame {
  int scrolls, cleared, row, column, cursor_shown;
  struct cell cells[ROWS * COLUMNS];
};

/* Reads the file's frames, at most `most`; exits with a message when it cannot. */
static struct frame* read_frames(const char* path, int most, int* count) {
  FILE* in = fopen(path, "rb");
  if (in == NULL) {
    perror(path);
    exit(1);
  }
  struct frame* frames = NULL;
  int n = 0;
  struct frame f;
  char line[128];
  /* The header is read as a line: a format's "\n" would skip the blank glyphs after it. */
  while (n < most && fgets(line, sizeof line, in) != NULL &&
         sscanf(line, "frame %d %d %d %d %d", &f.scrolls, &f.cleared, &f.row, &f.column,
                &f.cursor_shown) == 5) {
    for (int i = 0; i < ROWS * COLUMNS; ++i) {
      unsigned char bytes[5];
      if (fread(bytes, 1, 5, in) != 5) exit(1);
      f.cells[i].glyph = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
                         (uint32_t)bytes[3] << 24;
      f.cells[i].attribute = bytes[4];
    }
    frames = realloc(frames, sizeof *frames * (size_t)(n + 1));
    if (frames == NULL) exit(1);
    frames[n++] = f;
  }
  fclose(in);
  *count = n;
  return frames;
}

/* The marker after each frame, so the driver can cut the stream. */
static void write_marker(void) {
  static const char marker[] = "\033_hbframe\033\\";
  if (write(STDOUT_FILENO, marker, sizeof marker - 1) < 0) exit(1);
}

#endif
