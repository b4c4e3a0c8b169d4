// The browser's output replayed into real terminal emulators, whose cells (characters and
// colours) must be the grid's: libvterm, which keeps the exact colour of erased cells;
// xterm.js, the emulator of VS Code and most web terminals; GNU screen with its defaults,
// inside libvterm. A session in this process with the same keys gives the grids.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "browser/session.h"
#include "console/cp437.h"
#include "console/scripted_keys.h"
#include "support/emulators.h"
#include "support/pty_program.h"
#include "support/temp_dir.h"
#include "terminal/frame.h"
#include "terminal/seven_bit.h"
#include "terminal/terminfo.h"

namespace {

using console::TextScreen;
using emulators::differences;
using emulators::Form;
using emulators::ShownCell;
using emulators::ShownScreen;

// A handbook with a framed title page, topic 1 of two pages whose text holds glyphs beyond
// ASCII (accents, lines, a shade, the picture of Esc), and the rest empty.
std::string fixtureHandbook() {
  std::string bytes(800 * 70, ' ');
  auto put = [&](int record, const std::string& text) {
    bytes.replace(static_cast<std::size_t>(record - 1) * 70, text.size(), text);
  };
  put(8, "      WELCOME TO THE EMULATOR HANDBOOK");
  put(10, "      caf\x82 \xc9\xcd\xcd\xbb \xb0\xb1\xb2 \x1b[31m \x18\x19");
  put(119, "FIRST PAGE OF TOPIC ONE");
  put(120, "\xda\xc4\xc4\xbf na\xefve \x9c 5 \xf8 \xf1 \xe3");
  put(121, "PPP");
  put(122, "SECOND PAGE OF TOPIC ONE");
  put(123, "SSS");
  return bytes;
}

// What a step of a journey does: type keys, or change the window's size.
struct Action {
  std::string keys;
  int rows = 0;  // a resize when not 0
  int columns = 0;
};

Action key(std::string keys) { return {std::move(keys)}; }
Action resize(int rows, int columns) { return {"", rows, columns}; }

// Title page, the menu after its scroll, an echoed key, a page, a resize both ways, a page
// turn, back to the menu, the closing screen and the end, in a window of `rows`.
std::vector<Action> walkIn(int rows) {
  return {key(" "), key("1"), key("\r"), resize(30, 100), resize(rows, 80),
          key(" "), key(" "), key("\r"), key(" ")};
}
const std::vector<Action> kWalk = walkIn(TextScreen::rows);
// To the error report: a selection beyond 16 bits.
const std::vector<Action> kError = {key(" "), key("4"), key("0"), key("0"),
                                    key("0"), key("0"), key("\r")};

// The screens the browser shows for the journey's keys: before the first and after each.
std::vector<TextScreen> expectedScreens(const std::string& handbook,
                                        const std::vector<Action>& actions) {
  struct Recorder : console::ScriptedKeys {
    std::vector<TextScreen> screens;
    void show(const TextScreen& screen, const console::Whereabouts&) override {
      screens.push_back(screen);
    }
    void end(const TextScreen& screen, const console::Whereabouts&,
             console::SessionEnd) noexcept override {
      screens.push_back(screen);
    }
  } recorder;
  for (const Action& action : actions) recorder.type(action.keys);
  browser::Session session(recorder, {handbook, {}});
  session.run();
  return recorder.screens;
}

// One run of the browser on a pty under `environment`, driven through the journey, its
// output checked in libvterm at every step and, afterwards, in xterm.js at the same points.
class Journey {
 public:
  Journey(const char* name, std::vector<std::string> environment, Form form,
          int rows = TextScreen::rows, const std::string& handbook = fixtureHandbook())
      : name_(name), environment_(std::move(environment)), form_(std::move(form)), rows_(rows) {
    std::ofstream(dir_ / "HBFILE.RND", std::ios::binary) << handbook;
  }

  // The browser runs inside `multiplexer`, which stands between it and the emulator and
  // gives the screen back as it likes at the end.
  void runInside(std::vector<std::string> multiplexer) { prefix_ = std::move(multiplexer); }
  void withArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }

  void walk(const std::vector<Action>& actions, bool alsoXterm) {
    std::vector<TextScreen> screens = expectedScreens((dir_ / "HBFILE.RND").string(), actions);
    std::vector<std::string> argv = prefix_;
    argv.push_back(BINARY_DIR "/handbook");
    argv.insert(argv.end(), arguments_.begin(), arguments_.end());
    test_support::PtyProgram program(argv, dir_.path().string(), environment_, rows_, 80);
    ASSERT_TRUE(program.started());
    emulators::Vterm vterm(rows_, 80);
    emulators::XtermReplay xterm(rows_, 80);
    std::size_t fed = 0;
    std::vector<std::function<void(const ShownScreen&)>> checks;
    // After each step: libvterm now, xterm.js later, from the same bytes.
    auto check = [&](const TextScreen& grid, int lastRow, int shift, const std::string& step) {
      auto compare = [this, grid, lastRow, shift, step](const ShownScreen& shown,
                                                        const char* emulator) {
        EXPECT_EQ(differences(shown, grid, form_, lastRow, shift), "")
            << name_ << ", " << emulator << ", after " << step;
      };
      if (prefix_.empty()) {
        ASSERT_TRUE(program.awaitIdle()) << name_ << ": no rest after " << step;
      } else {
        // Through a multiplexer there is no one process to watch: wait for the screen.
        bool matched = program.awaitOutput([&](const std::string& output) {
          vterm.feed(std::string_view(output).substr(fed));
          fed = output.size();
          return differences(vterm.screen(), grid, form_, lastRow, shift).empty();
        });
        EXPECT_TRUE(matched) << name_ << ": the screen never came after " << step;
      }
      vterm.feed(std::string_view(program.output()).substr(fed));
      fed = program.output().size();
      compare(vterm.screen(), "libvterm");
      xterm.feedTo(fed);
      xterm.dump();
      checks.push_back([compare](const ShownScreen& shown) { compare(shown, "xterm.js"); });
    };

    std::size_t keys = 0;
    check(screens[0], TextScreen::rows, 0, "the start");
    for (std::size_t i = 0; i < actions.size(); ++i) {
      const Action& action = actions[i];
      bool last = i + 1 == actions.size();
      if (action.rows != 0) {
        xterm.feedTo(program.output().size());
        vterm.feed(std::string_view(program.output()).substr(fed));
        fed = program.output().size();
        vterm.resize(action.rows, action.columns);
        xterm.resize(action.rows, action.columns);
        program.resize(action.rows, action.columns);
      } else {
        keys += action.keys.size();
        program.type(action.keys);
      }
      // A multiplexer gives the screen back its own way at the end.
      if (last && !prefix_.empty()) break;
      std::string step = action.rows != 0 ? "a resize" : "key " + std::to_string(keys);
      // At the end the grid's row 25 is given back to the shell's prompt; a window of 24
      // rows moves the last screen up one row to make room for it.
      const int shift = last && rows_ < TextScreen::rows ? 1 : 0;
      check(screens[std::min(keys, screens.size() - 1)], last ? TextScreen::rows - 1 : 25, shift,
            step);
    }
    program.status();
    output_ = program.output();
    if (!alsoXterm) return;
    std::vector<ShownScreen> shown;
    try {
      shown = xterm.run(output_);
    } catch (const std::exception& failure) {
      ADD_FAILURE() << name_ << ": " << failure.what();
      return;
    }
    ASSERT_EQ(shown.size(), checks.size());
    for (std::size_t i = 0; i < shown.size(); ++i) checks[i](shown[i]);
  }

  const std::string& output() const { return output_; }
  const std::filesystem::path& directory() const { return dir_.path(); }

 private:
  std::string name_;
  std::vector<std::string> environment_;
  Form form_;
  std::vector<std::string> prefix_;
  std::vector<std::string> arguments_;
  int rows_;
  test_support::TempDir dir_{"hb-emulators"};
  std::string output_;
};

tty::AlternateCharset alternateOf(const char* term) {
  return tty::lookUpTerminal(term, -1).capabilities.alternate;
}

TEST(Emulators, EveryScreenShowsItsGridCellByCell) {
  struct Setup {
    const char* name;
    std::vector<std::string> environment;
    Form form;
  };
  const Setup setups[] = {
      {"xterm-256color, UTF-8", {"TERM=xterm-256color", "LC_ALL=C.UTF-8"}, {}},
      // No back-colour erase: every blank in a colour is painted.
      {"screen-256color, UTF-8", {"TERM=screen-256color", "LC_ALL=C.UTF-8"}, {}},
      // Not in the terminfo database: 8 colours, no back-colour erase.
      {"a TERM terminfo lacks",
       {"TERM=hb-no-such-terminal", "LC_ALL=C.UTF-8"},
       {true, 8, {}, true}},
      {"xterm-256color, C locale",
       {"TERM=xterm-256color", "LC_ALL=C"},
       {false, 256, alternateOf("xterm-256color")}},
  };
  for (const Setup& setup : setups) {
    for (const std::vector<Action>* actions : {&kWalk, &kError}) {
      Journey journey(setup.name, setup.environment, setup.form);
      journey.walk(*actions, true);
    }
  }
}

std::string sampleHandbook() {
  std::ifstream in(BINARY_DIR "/HBFILE.RND", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Through the sample handbook, one key at a time: the title page; topic 4 into the
// degree-programs menu and 0 back over its picture; topic 10, four pages long; a choice
// out of range and its error screen; topic 4 again into program 2; the closing screen and
// the end.
std::vector<Action> sampleJourney() {
  std::vector<Action> actions;
  for (char typed : std::string(" 4\r 0\r 10\r    99\r 4\r 2\r \r ")) {
    actions.push_back(key(std::string(1, typed)));
  }
  return actions;
}

// A window of 24 rows shows the grid's text window, rows 1 to 24, exactly as 25 rows do,
// and the end moves the last screen up one row for the shell's prompt.
TEST(Emulators, A24RowWindowShowsEveryScreenAsA25RowOneDoes) {
  struct Setup {
    const char* name;
    std::vector<std::string> environment;
    Form form;
  };
  const Setup setups[] = {
      {"xterm-256color", {"TERM=xterm-256color", "LC_ALL=C.UTF-8"}, {}},
      {"screen-256color, no bce", {"TERM=screen-256color", "LC_ALL=C.UTF-8"}, {}},
  };
  const std::string sample = sampleHandbook();
  ASSERT_FALSE(sample.empty());
  for (const Setup& setup : setups) {
    for (int rows : {24, 25}) {
      std::string name = std::string(setup.name) + ", " + std::to_string(rows) + " rows";
      Journey(name.c_str(), setup.environment, setup.form, rows, sample)
          .walk(sampleJourney(), rows == 24);
      for (const std::vector<Action>& actions : {walkIn(rows), kError}) {
        Journey(name.c_str(), setup.environment, setup.form, rows).walk(actions, false);
      }
    }
  }
}

// No handbook reaches row 25: the viewer writes in the text window and nothing moves the
// cursor below it. A grid that has something there anyway is shown as rows 2 to 25 on a
// window of 24 rows, for as long as it has, and scrolls of the text window stay right.
TEST(Emulators, A24RowWindowShowsRow25WhileItHoldsSomething) {
  struct Step {
    const char* what;
    std::function<void(TextScreen&)> change;
    int shift;  // the grid's row shown on the window's first row, less one
  };
  auto lines = [](TextScreen& screen, int count) {
    for (int n = 0; n < count; ++n) {
      screen.writeText("line " + std::to_string(n) + " \xdb\xcd " + std::string(n % 60, '.'));
      screen.newLine();
    }
  };
  const std::vector<Step> steps = {
      {"the text window full", [&](TextScreen& s) { lines(s, 30); }, 0},
      {"a glyph on row 25", [](TextScreen& s) { s.setCell(25, 40, {'X', 0x1E}); }, 1},
      {"scrolls with row 25 shown", [&](TextScreen& s) { lines(s, 3); }, 1},
      {"one scroll with row 25 shown", [&](TextScreen& s) { lines(s, 1); }, 1},
      {"the cursor on row 25",
       [](TextScreen& s) {
         s.setCell(25, 40, {' ', 0x1E});
         s.moveCursor(25, 7);
         s.showCursor(true);
       },
       1},
      {"the cursor hidden again, row 25 blank",
       [](TextScreen& s) {
         s.showCursor(false);
         s.moveCursor(24, 1);
       },
       0},
      {"scrolls with row 25 left out", [&](TextScreen& s) { lines(s, 2); }, 0},
      {"a clear, then row 25 written through the cursor",
       [](TextScreen& s) {
         s.clearScreen();
         s.writeText("top");
         s.moveCursor(25, 75);
         s.writeText("bottom");
       },
       1},
  };
  for (bool bce : {true, false}) {
    tty::FrameComposer composer(tty::Capabilities{256, bce, {}});
    tty::TerminalShown shown;
    shown.forget({24, 80}, true);
    emulators::Vterm vterm(24, 80);
    vterm.feed("\x1b[?7l\x1b[?25l");  // the take-over
    TextScreen screen;
    screen.setColours(0, 3);
    screen.clearScreen();
    for (const Step& step : steps) {
      step.change(screen);
      vterm.feed(composer.compose(shown, screen));
      EXPECT_EQ(differences(vterm.screen(), screen, {}, TextScreen::rows, step.shift), "")
          << (bce ? "bce" : "no bce") << ", after " << step.what;
      emulators::Vterm::Cursor cursor = vterm.cursor();
      EXPECT_EQ(cursor.visible, screen.cursorShown()) << step.what;
      if (screen.cursorShown()) {
        EXPECT_EQ(cursor.row, screen.cursorRow() - step.shift) << step.what;
        EXPECT_EQ(cursor.column, screen.cursorColumn()) << step.what;
      }
    }
  }
}

TEST(Emulators, TheCharsetOptionOverridesTheLocale) {
  struct Setup {
    const char* name;
    const char* locale;
    const char* charset;
    Form form;
  };
  const Setup setups[] = {
      {"--charset ascii in a UTF-8 locale",
       "LC_ALL=C.UTF-8",
       "ascii",
       {false, 256, alternateOf("xterm-256color")}},
      {"--charset utf-8 in the C locale", "LC_ALL=C", "utf-8", {}},
  };
  for (const Setup& setup : setups) {
    Journey journey(setup.name, {"TERM=xterm-256color", setup.locale}, setup.form);
    journey.withArguments({"--charset", setup.charset});
    journey.walk(kWalk, true);
  }
}

TEST(Emulators, TheSevenBitFormSendsNoByteAbove127) {
  Journey journey("C locale", {"TERM=xterm-256color", "LC_ALL=C"},
                  {false, 256, alternateOf("xterm-256color")});
  journey.walk(kWalk, false);
  ASSERT_FALSE(journey.output().empty());
  auto high = std::find_if(journey.output().begin(), journey.output().end(),
                           [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; });
  EXPECT_EQ(high, journey.output().end())
      << "at byte " << (high - journey.output().begin()) << " of " << journey.output().size();
  // And it can still be read: the title's words and the frame's lines are there.
  EXPECT_NE(journey.output().find("WELCOME TO THE EMULATOR HANDBOOK"), std::string::npos);
}

TEST(Emulators, GnuScreenWithItsDefaultsShowsTheGridsColours) {
  test_support::TempDir sockets("hb-screen");
  ::chmod(sockets.path().c_str(), 0700);
  std::ofstream(sockets / "screenrc") << "startup_message off\n";  // it would wait for a key
  // screen itself runs in libvterm as xterm-256color; the browser runs in screen, which
  // gives it a TERM without back-colour erase.
  Journey journey("GNU screen",
                  {"TERM=xterm-256color", "LC_ALL=C.UTF-8", "SCREENDIR=" + sockets.path().string(),
                   "SYSSCREENRC=/dev/null"},
                  {true, 256, {}, false});
  const std::string session = "hb-" + std::to_string(::getpid());
  journey.runInside({"/usr/bin/screen", "-c", (sockets / "screenrc").string(), "-S", session});
  journey.walk(kWalk, false);
  // screen lives on, detached, when its terminal goes first: leave no session behind.
  std::string quit = "SCREENDIR=" + sockets.path().string() + " /usr/bin/screen -S " + session +
                     " -X quit >/dev/null 2>&1";
  EXPECT_NE(std::system(quit.c_str()), 0) << "the session outlived the browser";
}

}  // namespace

namespace {

// The ASCII text of a row as the emulator shows it, anything else as '?'.
std::string shownText(const ShownScreen& shown, int row) {
  std::string text;
  for (int column = 1; column <= shown.columns; ++column) {
    char32_t code = shown.at(row, column).code;
    text += code >= U' ' && code < 0x7F ? static_cast<char>(code) : '?';
  }
  return text;
}

TEST(Emulators, AKeyTypedWhileTheWindowIsTooSmallIsNotTheTitlePagesKey) {
  test_support::TempDir dir("hb-small");
  std::ofstream(dir / "HBFILE.RND", std::ios::binary) << fixtureHandbook();
  test_support::PtyProgram program({BINARY_DIR "/handbook"}, dir.path().string(),
                                   {"TERM=xterm-256color", "LC_ALL=C.UTF-8"}, 23, 80);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.awaitIdle());
  program.type(" ");
  ASSERT_TRUE(program.awaitIdle());
  program.resize(25, 80);
  ASSERT_TRUE(program.awaitIdle());
  emulators::Vterm vterm(25, 80);
  vterm.feed(program.output());
  const ShownScreen shown = vterm.screen();
  std::string screen;
  for (int row = 1; row <= shown.rows; ++row) screen += shownText(shown, row) + "\n";
  EXPECT_NE(screen.find("WELCOME TO THE EMULATOR HANDBOOK"), std::string::npos) << screen;
  EXPECT_NE(screen.find("PRESS ANY KEY TO CONTINUE."), std::string::npos) << screen;
  EXPECT_EQ(screen.find("SELECT?"), std::string::npos) << screen;
}

}  // namespace
