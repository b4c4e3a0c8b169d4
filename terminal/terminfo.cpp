#include "terminal/terminfo.h"

// Last: curses.h and term.h define macros named after capabilities (columns, lines, ...).
#include <curses.h>
#include <term.h>

namespace tty {

int terminfoColours(int fd) {
  int status = 0;
  if (setupterm(nullptr, fd, &status) != OK) return 8;
  int colours = tigetnum("colors");
  del_curterm(cur_term);
  return colours > 0 ? colours : 8;
}

}  // namespace tty
