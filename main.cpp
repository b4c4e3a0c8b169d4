// The handbook browser's top-level entry: the console's start-up, the browser, and the
// end on every path, with the terminal put back as it was found.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string_view>

#include "browser/browser.h"
#include "console/terminal.h"

namespace {

constexpr std::string_view usage =
    "Usage: handbook [--help | --version]\n"
    "\n"
    "A full-screen browser of the CORVANE LEARNING NETWORK student handbook.\n"
    "It reads the handbook from HBFILE.RND in the current directory; if there is\n"
    "none, it creates an empty one. It needs a terminal of at least 80x25.\n"
    "\n"
    "Keys:\n"
    "  at a menu     type a topic number and press Return; Backspace or Left erases\n"
    "                a character, Esc the whole line; Return alone (or 0) goes back,\n"
    "                and at the first menu it ends the program\n"
    "  on a page     any key shows the next page\n";

struct WorkingAreas {
  console::TextScreen screen;
  handbook::OpenFileTable files;
};

// Start-up settings that only matter on PC hardware: read, and deliberately left unused.
void readHardwareSettings() {
  (void)std::getenv("CGASNOWCHK");
  (void)std::getenv("87");
}

int refuse(const char* message) {
  std::fprintf(stderr, "handbook: %s\n", message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::string_view argument = argv[1];
    if (argc == 2 && argument == "--help") {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return 0;
    }
    if (argc == 2 && argument == "--version") {
      std::printf("handbook %s\n", HANDBOOK_VERSION);
      return 0;
    }
    // The first argument at fault: after --help or --version, anything more is.
    const char* wrong = argument == "--help" || argument == "--version" ? argv[2] : argv[1];
    std::fprintf(stderr, "handbook: unexpected argument '%s' (try 'handbook --help')\n", wrong);
    return 2;
  }
  if (!console::isTerminal(STDIN_FILENO) || !console::isTerminal(STDOUT_FILENO)) {
    return refuse("standard input and output must be a terminal");
  }
  readHardwareSettings();
  std::unique_ptr<WorkingAreas> areas(new (std::nothrow) WorkingAreas);
  if (!areas) {
    console::writeStartupMessage(STDOUT_FILENO, "Program too big to fit in memory");
    return 1;
  }

  int status = 1;
  int signal = 0;
  try {
    console::Terminal terminal(STDIN_FILENO, STDOUT_FILENO, areas->screen);
    browser::SessionEnd end = browser::runSession(areas->screen, terminal, areas->files);
    // An orderly end is the only success; a run-time error or a lost terminal is not.
    status = end == browser::SessionEnd::orderly ? 0 : 1;
    signal = terminal.pendingSignal();
    terminal.finish();
  } catch (const std::exception& failure) {
    // The terminal was put back as the exception left its scope.
    return refuse(failure.what());
  }
  // A hang-up is the terminal going away, which ends with status 1 like the end of input;
  // any other ending signal ends the program by that signal, as its sender expects.
  if (signal != 0 && signal != SIGHUP) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return status;
}
