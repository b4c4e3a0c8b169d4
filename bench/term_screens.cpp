// Draws the comparison scenes through our terminal device on its standard input and output
// (a pty opened by the driver), one frame per step, each followed by its marker.
// Usage: term_screens HBFILE.RND

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "bench/scenes.h"
#include "terminal/terminal.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: term_screens HBFILE.RND\n");
    return 2;
  }
  try {
    bench::HandbookText text(argv[1]);
    console::TextScreen screen;
    tty::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
    bench::playSteps(text, screen, [&] { terminal.present(screen); });
    terminal.finish();
    bench::writeMarker(bench::frameMarker("end", 0, 0));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "term_screens: %s\n", failure.what());
    return 1;
  }
  return 0;
}
