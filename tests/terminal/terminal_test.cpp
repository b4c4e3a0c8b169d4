#include "terminal/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/cp437.h"
#include "console/keyboard.h"
#include "support/locales.h"

namespace {

using console::Cell;
using console::TextScreen;
using tty::Terminal;
using tty::TerminalSettings;

const std::string kTakeOver = "\x1b[?7l\x1b[?25l";
const std::string kRestore = "\x1b[0m\x1b[r\x1b[?7h\x1b[?25h\x1b[25;1H\r\n";
// At the end on a terminal of exactly 25 rows, whose grid row 25 is blank.
const std::string kRestoreInPlace = "\x1b[0m\x1b[r\x1b[?7h\x1b[?25h\x1b[25;1H\x1b[2K";
const std::string kBegin = "\x1b[?2026h";
const std::string kEnd = "\x1b[?2026l";
// Written straight to the terminal after an action, to know where its output ends.
const std::string kMark = "<mark>";

// As xterm-256color: 256 colours, back-colour erase.
TerminalSettings settings(bool backColourErase = true) {
  TerminalSettings settings;
  settings.capabilities.colours = 256;
  settings.capabilities.backColourErase = backColourErase;
  settings.escDelay = console::Millis{50};
  return settings;
}
const TerminalSettings kSettings = settings();

struct Pty {
  int master = -1;
  int slave = -1;
  explicit Pty(unsigned short rows = 25, unsigned short columns = 80) {
    winsize size{rows, columns, 0, 0};
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    ::close(slave);
  }
  void closeMaster() {
    ::close(master);
    master = -1;
  }
  void type(std::string_view bytes) const {
    if (::write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::abort();
    }
  }
  // Everything the terminal has been sent, through the first `until`. Gives up after ten
  // quiet seconds, so a missing byte fails the test instead of hanging it.
  std::string readThrough(const std::string& until) const {
    std::string seen;
    while (seen.find(until) == std::string::npos) {
      pollfd in{master, POLLIN, 0};
      if (::poll(&in, 1, 10000) <= 0) return seen;
      char bytes[4096];
      ssize_t count = ::read(master, bytes, sizeof bytes);
      if (count <= 0) return seen;
      seen.append(bytes, static_cast<std::size_t>(count));
    }
    return seen.substr(0, seen.find(until) + until.size());
  }
  // What the terminal was sent since the last call.
  std::string sent() const {
    if (::write(slave, kMark.data(), kMark.size()) != static_cast<ssize_t>(kMark.size())) {
      std::abort();
    }
    std::string seen = readThrough(kMark);
    return seen.substr(0, seen.size() - std::min(seen.size(), kMark.size()));
  }
  termios mode() const {
    termios mode{};
    tcgetattr(slave, &mode);
    return mode;
  }
};

// Bytes typed on the pty that the program has not read yet.
int unreadBytes(int fd) {
  int count = 0;
  return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// The terminal adds nothing of the place to what it sends.
const console::Whereabouts kPlace = console::Whereabouts::reading(
    console::Whereabouts::Menu::generalTopics, 17, "TUITION AND FEES FOR 1990-91", 1);

// As a session's wait does: a key typed ahead, or else the screen shown, then a wait.
console::KeyWord nextKey(Terminal& terminal, const TextScreen& screen) {
  return console::Keyboard(terminal, screen, kPlace).waitKey();
}

std::string glyphs(const TextScreen& screen, int row) {
  std::string text;
  for (int column = 1; column <= TextScreen::columns; ++column) {
    text += console::cp437Utf8(screen.cell(row, column).code);
  }
  return text;
}

// The first frame of a grid whose cells are all blank in `sgr`'s colours but for the text
// at the top left: the text window made the scroll region, the terminal erased in the
// grid's colours, then the text.
std::string firstFrame(const std::string& sgr, const std::string& text) {
  return kBegin + sgr + "\x1b[1;24r\x1b[H\x1b[2J" + text + kEnd;
}

TEST(Terminal, SendsTheExactFirstFrameAndRestoreBytes) {
  Pty pty;
  termios before = pty.mode();
  TextScreen screen;
  screen.setColours(0, 3);
  screen.clearScreen();
  screen.writeText("Hi");
  {
    Terminal terminal(pty.slave, pty.slave, kSettings);
    EXPECT_EQ(pty.sent(), kTakeOver);
    termios raw = pty.mode();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    // Ctrl+C and Ctrl+\ are keys; only Ctrl+Z still signals.
    EXPECT_EQ(raw.c_cc[VINTR], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VSUSP], before.c_cc[VSUSP]);
    terminal.present(screen);
    EXPECT_EQ(pty.sent(), firstFrame("\x1b[0;30;46m", "Hi"));
    terminal.present(screen);
    EXPECT_EQ(pty.sent(), "");  // unchanged grid: nothing at all
    terminal.finish();
    EXPECT_EQ(pty.sent(), kRestoreInPlace);  // the last screen keeps its place
    termios after = pty.mode();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    terminal.finish();
  }
  EXPECT_EQ(pty.sent(), "");  // finished once; the destructor adds nothing
}

TEST(Terminal, TheEndSendsTheLastFrameThenRestores) {
  Pty pty;
  TextScreen screen;
  Terminal terminal(pty.slave, pty.slave, kSettings);
  terminal.present(screen);
  pty.sent();
  screen.writeText("bye");
  terminal.end(screen, kPlace, console::SessionEnd::orderly);
  EXPECT_EQ(pty.sent(), "bye" + kRestoreInPlace);  // one row: no need to wrap it
  EXPECT_NE(pty.mode().c_lflag & ICANON, 0u);
}

TEST(Terminal, DestructorRestoresWithoutAFrame) {
  Pty pty;
  TextScreen screen;
  {
    Terminal terminal(pty.slave, pty.slave, kSettings);
    terminal.present(screen);
    pty.sent();
    screen.writeText("bye");
  }
  EXPECT_EQ(pty.sent(), kRestoreInPlace);
  EXPECT_NE(pty.mode().c_lflag & ICANON, 0u);
}

TEST(Terminal, AnIdleLimitEndsTheWaitWithoutAKey) {
  Pty pty;
  TextScreen screen;
  Terminal terminal(pty.slave, pty.slave, kSettings);
  terminal.show(screen, kPlace);
  EXPECT_EQ(terminal.waitKey(console::Millis{20}), std::nullopt);
  EXPECT_NE(pty.sent().find(kBegin), std::string::npos);  // shown before the wait
  pty.type("k");
  EXPECT_EQ(terminal.waitKey(console::Millis{60000}), 'k');
}

TEST(Terminal, EndsOnTheRowBelowTheGridWhereThereIsOne) {
  struct Case {
    unsigned short rows;
    bool rowTwentyFiveUsed;
    std::string restore;
  };
  for (const Case& c :
       {Case{30, false, kRestore}, Case{25, true, kRestore}, Case{25, false, kRestoreInPlace}}) {
    Pty pty(c.rows, 80);
    TextScreen screen;
    if (c.rowTwentyFiveUsed) screen.setCell(25, 40, Cell{'x', 7});
    Terminal terminal(pty.slave, pty.slave, kSettings);
    terminal.present(screen);
    pty.sent();
    terminal.finish();
    EXPECT_EQ(pty.sent(), c.restore) << c.rows;
  }
}

TEST(Terminal, OneLineScrollGoesOutAsAScroll) {
  Pty pty;
  TextScreen screen;
  for (int row = 1; row <= 24; ++row) {
    screen.moveCursor(static_cast<std::int16_t>(row), 1);
    screen.writeText("line " + std::to_string(row));
  }
  Terminal terminal(pty.slave, pty.slave, kSettings);
  terminal.present(screen);
  pty.sent();
  screen.newLine();
  screen.writeText("new");
  terminal.present(screen);
  EXPECT_EQ(pty.sent(), kBegin + "\r\nnew" + kEnd);  // back to the row's start, then LF
}

// Removes this device's own control sequences; what is left must be glyph text alone.
std::string withoutOwnSequences(const std::string& sent, std::string& strays) {
  std::string text;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    auto byte = static_cast<unsigned char>(sent[i]);
    if (byte == 0x1b && i + 1 < sent.size() && sent[i + 1] == '[') {
      std::size_t end = sent.find_first_not_of("0123456789;?", i + 2);
      if (end != std::string::npos &&
          std::string_view("HJmrhlCDGd").find(sent[end]) != std::string::npos) {
        i = end;
        continue;
      }
    }
    if (byte == '\r' || byte == '\n' || byte == '\b') continue;  // the device's own moves
    if (byte < 0x20 || byte == 0x7f) strays += sent[i];
    text += sent[i];
  }
  return text;
}

TEST(Terminal, GridBytesNeverReachTheTerminalAsControls) {
  Pty pty;
  TextScreen screen;
  screen.writeBytes("\x1b]52;c;SGVsbG8=");  // OSC 52: set the clipboard
  screen.newLine();
  screen.writeBytes("\x1b]0;owned\x1b\\\x1b]2;owned");  // window titles
  screen.newLine();
  screen.writeBytes(
      "\x1b[21t\x1b[2J\x1bP$q\x1b\\\x9b"
      "31m\x90\x9d");  // reports, C1 forms
  for (int code = 0; code < 256; ++code) {
    screen.setCell(10 + code / 80, 1 + code % 80, Cell{static_cast<std::uint8_t>(code), 7});
  }
  // Without back-colour erase every cell is sent, blanks too.
  Terminal terminal(pty.slave, pty.slave, settings(false));
  pty.sent();
  terminal.present(screen);
  std::string strays;
  std::string text = withoutOwnSequences(pty.sent(), strays);
  EXPECT_EQ(strays, "");
  std::string expected;
  for (int row = 1; row <= TextScreen::rows; ++row) expected += glyphs(screen, row);
  EXPECT_EQ(text, expected);
  EXPECT_NE(text.find("\u2190]52;c;SGVsbG8="), std::string::npos);
}

TEST(Terminal, DecodesKeysFromTheTerminal) {
  Pty pty;
  TextScreen screen;
  Terminal terminal(pty.slave, pty.slave, kSettings);
  EXPECT_FALSE(terminal.pollKey());
  pty.type("\x1b[A7\x03\x1bOP\xc3\xa9\r");
  const console::KeyWord expected[] = {console::extendedKey(72), '7', 3,
                                       console::extendedKey(59), 130, 13};
  for (console::KeyWord key : expected) EXPECT_EQ(nextKey(terminal, screen), key);
  pty.type("\x1b");
  EXPECT_EQ(nextKey(terminal, screen), 27);  // Esc alone, once the delay has passed
}

TEST(Terminal, ReadsKeysInTheLocalesEncoding) {
  test_support::Latin1Locale latin1;
  ASSERT_TRUE(latin1.use()) << "localedef could not make " << latin1.name;
  Pty pty;
  TextScreen screen;
  Terminal terminal(pty.slave, pty.slave, TerminalSettings::fromEnvironment(pty.slave));
  pty.type("\xe9\xc7");
  // Limited waits: bytes read as the wrong encoding make no key at all.
  terminal.show(screen, kPlace);
  EXPECT_EQ(terminal.waitKey(console::Millis{10000}), 130);
  EXPECT_EQ(terminal.waitKey(console::Millis{10000}), 128);
}

TEST(Terminal, ABurstTypedAheadCostsOneFrame) {
  Pty pty;
  TextScreen screen;
  Terminal terminal(pty.slave, pty.slave, kSettings);
  terminal.present(screen);
  pty.sent();
  pty.type(std::string(100, 'x') + "\r");
  // Echo each key the way the line editor does; only the wait after the burst shows it.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(nextKey(terminal, screen), 'x');
    screen.writeByte('x');
  }
  EXPECT_EQ(nextKey(terminal, screen), 13);
  terminal.present(screen);  // as the next wait does
  std::string sent = pty.sent();
  std::size_t frames = 0;
  for (std::size_t at = sent.find(kBegin); at != std::string::npos;
       at = sent.find(kBegin, at + 1)) {
    ++frames;
  }
  EXPECT_EQ(frames, 1u);
  EXPECT_NE(sent.find(std::string(80, 'x')), std::string::npos);
}

TEST(Terminal, EndOfInputEndsTheWait) {
  Pty pty;
  TextScreen screen;
  Terminal terminal(pty.slave, pty.slave, kSettings);
  pty.closeMaster();
  EXPECT_THROW(terminal.waitKey({}), console::InputEnded);
  EXPECT_EQ(terminal.pendingSignal(), 0);
  EXPECT_THROW(terminal.pollKey(), console::InputEnded);
  terminal.finish();
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(Terminal, EndingSignalsEndTheWaitAndAreReported) {
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
    // A shell may start tests with SIGINT and SIGQUIT ignored, which the terminal respects.
    struct sigaction standard {};
    struct sigaction previous {};
    standard.sa_handler = SIG_DFL;
    sigaction(sig, &standard, &previous);
    Pty pty;
    TextScreen screen;
    Terminal terminal(pty.slave, pty.slave, kSettings);
    std::raise(sig);
    EXPECT_THROW(terminal.waitKey({}), console::InputEnded) << sig;
    EXPECT_EQ(terminal.pendingSignal(), sig);
    terminal.finish();
    sigaction(sig, &previous, nullptr);
  }
}

// A distinct handler per signal, so a disposition put back on the wrong signal shows.
template <int Sig>
void markerHandler(int) {}

TEST(Terminal, FinishPutsBackEachSignalsOwnDisposition) {
  using Handler = void (*)(int);
  const std::pair<int, Handler> signals[] = {
      {SIGHUP, markerHandler<SIGHUP>},   {SIGTERM, markerHandler<SIGTERM>},
      {SIGINT, markerHandler<SIGINT>},   {SIGQUIT, markerHandler<SIGQUIT>},
      {SIGSEGV, markerHandler<SIGSEGV>}, {SIGBUS, markerHandler<SIGBUS>},
      {SIGFPE, markerHandler<SIGFPE>},   {SIGILL, markerHandler<SIGILL>},
      {SIGABRT, markerHandler<SIGABRT>}, {SIGTSTP, markerHandler<SIGTSTP>},
      {SIGWINCH, markerHandler<SIGWINCH>}, {SIGCONT, markerHandler<SIGCONT>}};
  std::vector<struct sigaction> saved(std::size(signals));
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    struct sigaction marker {};
    marker.sa_handler = signals[i].second;
    sigaction(signals[i].first, &marker, &saved[i]);
  }
  {
    Pty pty;
    Terminal terminal(pty.slave, pty.slave, kSettings);
    for (const auto& [sig, handler] : signals) {
      struct sigaction now {};
      sigaction(sig, nullptr, &now);
      EXPECT_NE(now.sa_handler, handler) << "not taken over: " << sig;
    }
    terminal.finish();
  }
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    struct sigaction now {};
    sigaction(signals[i].first, &saved[i], &now);
    EXPECT_EQ(now.sa_handler, signals[i].second) << "not put back: " << signals[i].first;
  }
}

TEST(Terminal, ShowsANoticeWhileTooSmallAndRepaintsOnResize) {
  Pty pty(23, 80);
  TextScreen screen;
  screen.writeText("hello");
  Terminal terminal(pty.slave, pty.slave, kSettings);
  terminal.present(screen);
  std::string notice = pty.sent();
  EXPECT_NE(notice.find("Please make the window at least 80 columns by 24 rows."),
            std::string::npos);
  EXPECT_EQ(notice.find("hello"), std::string::npos);

  winsize larger{25, 80, 0, 0};
  ioctl(pty.master, TIOCSWINSZ, &larger);
  std::raise(SIGWINCH);
  pty.type("k");
  EXPECT_EQ(nextKey(terminal, screen), 'k');
  std::string repaint = pty.sent();
  EXPECT_NE(repaint.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(repaint.find("hello"), std::string::npos);

  std::raise(SIGWINCH);  // any resize repaints, even to the same size
  pty.type("k");
  nextKey(terminal, screen);
  EXPECT_EQ(pty.sent(), firstFrame("\x1b[0;37;40m", "hello"));
}

TEST(Terminal, KeysTypedWhileTooSmallAreDiscarded) {
  // They answer nothing the student has seen: the notice stands where the grid would.
  Pty pty(23, 80);
  TextScreen screen;
  screen.writeText("title page");
  Terminal terminal(pty.slave, pty.slave, kSettings);
  terminal.present(screen);
  pty.sent();
  pty.type("a\x1b[A\x1b");  // a letter, Up, and an Esc that waits for what follows
  for (int i = 0; i < 1000 && unreadBytes(pty.slave) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(terminal.waitKey(console::Millis{100}), std::nullopt);
  EXPECT_EQ(unreadBytes(pty.slave), 0);  // read, and dropped

  winsize larger{25, 80, 0, 0};
  ioctl(pty.master, TIOCSWINSZ, &larger);
  std::raise(SIGWINCH);
  pty.type("k");
  EXPECT_EQ(nextKey(terminal, screen), 'k');
  EXPECT_NE(pty.sent().find("title page"), std::string::npos);
}

TEST(Terminal, TheCursorFollowsTheLineEditorsMark) {
  Pty pty;
  TextScreen screen;
  Terminal terminal(pty.slave, pty.slave, kSettings);
  terminal.present(screen);
  pty.sent();
  screen.moveCursor(2, 58);
  screen.showCursor(true);
  pty.type("1");
  nextKey(terminal, screen);
  EXPECT_EQ(pty.sent(), "\n\x1b[57C\x1b[?25h");  // a row down, then forward
  screen.writeText("1");
  terminal.present(screen);
  EXPECT_EQ(pty.sent(), "1");  // an echoed key: just its glyph
}

// Where the child runs: in a process group of its own, so that a stop signal stops it
// rather than being discarded, or in a session of its own with the pty as its controlling
// terminal, so that keys typed on the pty can signal it.
enum class ChildGroup { ownGroup, ownSession };

// Runs `child` in a forked process on the pty and returns its wait status.
template <typename Child, typename Parent>
int inChild(Pty& pty, Child child, Parent parent, ChildGroup group = ChildGroup::ownGroup) {
  pid_t pid = fork();
  if (pid == 0) {
    if (group == ChildGroup::ownGroup) {
      setpgid(0, 0);
    } else if (setsid() < 0 || ioctl(pty.slave, TIOCSCTTY, 0) != 0) {
      _exit(2);
    }
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    ::close(pty.master);
    _exit(child());
  }
  parent(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(Terminal, StopAndContinueHandBackAndRetakeTheTerminal) {
  Pty pty;
  termios before = pty.mode();
  int status = inChild(
      pty,
      [&] {
        TextScreen screen;
        screen.writeText("still here");
        Terminal terminal(pty.slave, pty.slave, kSettings);
        terminal.present(screen);
        kill(getpid(), SIGTSTP);
        console::KeyWord key = nextKey(terminal, screen);
        terminal.finish();
        return key == 'q' ? 0 : 1;
      },
      [&](pid_t pid) {
        int stopped = 0;
        waitpid(pid, &stopped, WUNTRACED);
        ASSERT_TRUE(WIFSTOPPED(stopped));
        std::string handedBack = pty.readThrough(kRestore);
        EXPECT_TRUE(endsWith(handedBack, kRestore));
        EXPECT_NE(handedBack.find("still here"), std::string::npos);
        EXPECT_EQ(pty.mode().c_lflag, before.c_lflag);  // handed back while stopped
        kill(pid, SIGCONT);
        std::string retaken = pty.readThrough(kEnd);
        EXPECT_EQ(retaken.substr(0, kTakeOver.size()), kTakeOver);
        EXPECT_NE(retaken.find("still here"), std::string::npos);
        pty.type("q");
      });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pty.mode().c_lflag, before.c_lflag);
}

TEST(Terminal, LeadingItsOwnSessionCtrlZIsAKeyAndNothingStopsIt) {
  // As under an SSH forced command or a getty: no shell above could ever resume it.
  Pty pty;
  int status = inChild(
      pty,
      [&] {
        TextScreen screen;
        screen.writeText("still here");
        Terminal terminal(pty.slave, pty.slave, kSettings);
        if (terminal.jobControl()) return 3;
        terminal.present(screen);
        console::KeyWord ctrlZ = nextKey(terminal, screen);
        std::raise(SIGTSTP);  // a stop asked for from outside is passed over as well
        console::KeyWord last = nextKey(terminal, screen);
        terminal.finish();
        return ctrlZ == 26 && last == 'q' ? 0 : 1;
      },
      [&](pid_t) {
        ASSERT_NE(pty.readThrough(kEnd).find("still here"), std::string::npos);
        pty.type("\x1a");
        pty.type("q");
        // The terminal is handed back once, at the end, and never in between.
        std::string sent = pty.readThrough(kRestoreInPlace);
        EXPECT_TRUE(endsWith(sent, kRestoreInPlace)) << sent;
        EXPECT_EQ(sent.find(kRestore), std::string::npos) << sent;
      },
      ChildGroup::ownSession);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Terminal, CrashRestoresTheTerminalAsTheEndDoesAndDiesOfTheSignal) {
  struct Case {
    int sig;
    unsigned short rows;
    bool rowTwentyFiveUsed;
    std::string restore;
  };
  const Case cases[] = {{SIGSEGV, 25, false, kRestoreInPlace},
                        {SIGABRT, 25, true, kRestore},
                        {SIGFPE, 30, false, kRestore}};
  for (const Case& c : cases) {
    Pty pty(c.rows, 80);
    termios before = pty.mode();
    int status = inChild(
        pty,
        [&] {
          TextScreen screen;
          if (c.rowTwentyFiveUsed) screen.setCell(25, 1, Cell{'x', 7});
          Terminal terminal(pty.slave, pty.slave, kSettings);
          terminal.present(screen);
          std::raise(c.sig);
          return 0;
        },
        [&](pid_t) {
          // Any frame cut short is ended first; then the same bytes as the normal end.
          const std::string crashEnd = kEnd + kEnd + c.restore;
          EXPECT_TRUE(endsWith(pty.readThrough(crashEnd), crashEnd)) << c.sig;
        });
    ASSERT_TRUE(WIFSIGNALED(status)) << c.sig;
    EXPECT_EQ(WTERMSIG(status), c.sig);
    EXPECT_EQ(pty.mode().c_lflag, before.c_lflag);
  }
}

TEST(Terminal, AnEndingSignalEndsItWhileTheTerminalTakesNoOutput) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    Pty pty;
    termios before = pty.mode();
    int status = inChild(
        pty,
        [&] {
          TextScreen screen;
          Terminal terminal(pty.slave, pty.slave, kSettings);
          try {
            // Frames of every cell changed, until the terminal takes no more.
            for (int frame = 0;; ++frame) {
              for (int row = 1; row <= TextScreen::rows; ++row) {
                for (int column = 1; column <= TextScreen::columns; ++column) {
                  screen.setCell(row, column, Cell{static_cast<std::uint8_t>('A' + frame % 26), 7});
                }
              }
              terminal.show(screen, kPlace);
              terminal.waitKey(console::Millis{0});
            }
          } catch (const console::InputEnded&) {
          }
          terminal.end(screen, kPlace, console::SessionEnd::inputEnded);
          std::signal(terminal.pendingSignal(), SIG_DFL);
          std::raise(terminal.pendingSignal());
          return 1;
        },
        [&](pid_t pid) {
          // From the first frame on, the terminal takes no more output, as one whose
          // reader has stopped: every write waits.
          pty.readThrough(kEnd);
          tcflow(pty.slave, TCOOFF);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          kill(pid, sig);
          siginfo_t info{};  // left waitable: inChild collects the exit
          bool ended = false;
          for (int tries = 0; tries < 500 && !ended; ++tries) {
            info.si_pid = 0;
            ended =
                waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          EXPECT_TRUE(ended) << "signal " << sig << ": still waiting on the terminal";
          EXPECT_EQ(pty.mode().c_lflag, before.c_lflag) << sig;
          tcflow(pty.slave, TCOON);
        });
    ASSERT_TRUE(WIFSIGNALED(status)) << sig;
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}

TEST(Terminal, AStopThatAContinueOvertookStopsNothing) {
  struct Case {
    std::vector<int> signals;  // raised in this order before the terminal looks at them
    bool stops;
  };
  const Case cases[] = {{{SIGTSTP, SIGCONT}, false}, {{SIGCONT, SIGTSTP}, true}};
  for (const Case& c : cases) {
    Pty pty;
    int status = inChild(
        pty,
        [&] {
          TextScreen screen;
          Terminal terminal(pty.slave, pty.slave, kSettings);
          terminal.present(screen);
          for (int sig : c.signals) std::raise(sig);
          console::KeyWord key = nextKey(terminal, screen);
          terminal.finish();
          return key == 'q' ? 0 : 1;
        },
        [&](pid_t pid) {
          pty.type("q");
          siginfo_t info{};  // left waitable: inChild collects the exit
          waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOWAIT);
          bool stopped = info.si_code == CLD_STOPPED;
          EXPECT_EQ(stopped, c.stops) << c.signals.front();
          if (stopped) kill(pid, SIGCONT);
        });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(Terminal, AStopThatAContinueFollowsAtOnceNeverLeavesItStopped) {
  // From outside, as a job-control parent sends them: SIGTSTP, then SIGCONT from 0 to
  // 225 microseconds later. The two may be handled in either order, the stop perhaps not
  // at all; but the program must always be left running, for nobody continues it again.
  constexpr int tries = 120;
  Pty pty;
  auto taken = [](int count) { return "took " + std::to_string(count) + " keys."; };
  int status = inChild(
      pty,
      [&] {
        TextScreen screen;
        Terminal terminal(pty.slave, pty.slave, kSettings);
        for (int count = 0;; ++count) {
          // On a row of its own each time, so that the frame sends the whole text.
          screen.clearScreen();
          screen.moveCursor(static_cast<std::int16_t>(count % 20 + 1), 1);
          screen.writeText(taken(count));
          if (nextKey(terminal, screen) == 'q') break;
        }
        terminal.finish();
        return 0;
      },
      [&](pid_t pid) {
        ASSERT_NE(pty.readThrough(taken(0)).find(taken(0)), std::string::npos);
        for (int i = 1; i <= tries; ++i) {
          const auto delay = std::chrono::microseconds((i % 10) * 25);
          kill(pid, SIGTSTP);
          for (auto until = std::chrono::steady_clock::now() + delay;
               std::chrono::steady_clock::now() < until;) {
          }
          kill(pid, SIGCONT);
          pty.type("k");
          if (pty.readThrough(taken(i)).find(taken(i)) == std::string::npos) {
            siginfo_t info{};  // left waitable: inChild collects the exit
            waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG | WNOWAIT);
            ADD_FAILURE() << (info.si_code == CLD_STOPPED ? "left stopped" : "no answer")
                          << " at try " << i << ", the continue " << delay.count()
                          << " us after the stop";
            kill(pid, SIGCONT);
            break;
          }
        }
        pty.type("q");
      });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
