// The real browser binary in tmux at 80x25: the main paths, the handbook left untouched,
// and a sane terminal after every kind of end.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/pty_program.h"
#include "support/tmux_session.h"

namespace {

using e2e::TmuxSession;

// A small handbook: a title line, topic 1 with two pages, topic 4 with the menu marker.
std::string fixtureHandbook() {
  std::string bytes(800 * 70, ' ');
  auto put = [&](int record, const std::string& text) {
    bytes.replace(static_cast<std::size_t>(record - 1) * 70, text.size(), text);
  };
  put(8, "      WELCOME TO THE TEST HANDBOOK");
  put(119, "FIRST PAGE OF TOPIC ONE");
  put(120, "PPP");
  put(121, "SECOND PAGE OF TOPIC ONE");
  put(122, "SSS");
  return bytes;
}

// How the browser is started in its pane.
struct Launch {
  std::string arguments = "";           // after the program's name
  std::string runAs = "";               // a command that runs it, such as setpriv
  std::string handbook = "HBFILE.RND";  // where the fixture goes, within the directory
  std::string in = ".";                 // where it runs, within the directory
};

// Runs the browser in a shell that records the terminal settings before and after, the
// exit status and what it wrote on standard error, into files of its directory.
class BrowserRun {
 public:
  // The files are made at once; the browser starts at the first look at its pane.
  explicit BrowserRun(const std::string& name, Launch launch = {})
      : name_(name),
        launch_(std::move(launch)),
        dir_("hb-e2e-" + name),
        handbook_(dir_.path() / launch_.handbook),
        workDir_(dir_.path() / launch_.in) {
    std::filesystem::create_directories(handbook_.parent_path());
    std::filesystem::create_directories(workDir_);
    std::ofstream(handbook_, std::ios::binary) << fixtureHandbook();
    ::stat(handbook_.c_str(), &before_);
  }
  const std::filesystem::path& directory() const { return dir_.path(); }
  TmuxSession& tmux() {
    if (!session_) {
      const std::string command =
          "stty -g > stty.before; echo $$ > pid; "
          "sh -c 'echo $$ > pid; exec " + launch_.runAs + " " BINARY_DIR "/handbook " +
          launch_.arguments + " 2> stderr'; echo $? > status; "
          "stty -g > stty.after; "
          // Keep the pane alive, so nothing but the browser's last screen is on it.
          "exec sleep 60";
      session_ = std::make_unique<TmuxSession>(name_, workDir_, command);
    }
    return *session_;
  }
  std::string file(const std::string& name) const {
    std::string text = e2e::readFile(workDir_ / name);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  bool finished() {
    for (int i = 0; i < 200 && file("stty.after").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !file("stty.after").empty();
  }
  void expectHandbookUnchanged() {
    struct stat after {};
    ::stat(handbook_.c_str(), &after);
    EXPECT_EQ(e2e::readFile(handbook_), fixtureHandbook());
    EXPECT_EQ(after.st_mtim.tv_sec, before_.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before_.st_mtim.tv_nsec);
  }
  void expectSaneTerminal() {
    ASSERT_TRUE(finished());
    EXPECT_EQ(file("stty.after"), file("stty.before"));
  }

 private:
  std::string name_;
  Launch launch_;
  e2e::TempDir dir_;
  std::filesystem::path handbook_;
  std::filesystem::path workDir_;
  struct stat before_ {};
  std::unique_ptr<TmuxSession> session_;
};

// From the general-topics menu: topic 1's two pages, back to the menu, the closing screen,
// and the key that ends the program.
void readTopicOneAndQuit(const TmuxSession& tmux) {
  tmux.type("1");
  tmux.sendKeys("Enter");
  EXPECT_TRUE(tmux.waitFor("FIRST PAGE OF TOPIC ONE"));
  tmux.sendKeys("Space");
  tmux.sendKeys("Space");
  EXPECT_TRUE(tmux.waitFor("INTRODUCTION"));
  tmux.sendKeys("Enter");
  EXPECT_TRUE(tmux.waitFor("THANK YOU FOR YOUR INTEREST!"));
  tmux.sendKeys("Space");
}

class BrowserEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::haveTmux()) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_F(BrowserEndToEnd, WalksATopicAndQuits) {
  BrowserRun run("walk");
  TmuxSession& tmux = run.tmux();
  ASSERT_TRUE(tmux.waitFor("WELCOME TO THE TEST HANDBOOK"));
  EXPECT_TRUE(tmux.waitFor("PRESS ANY KEY TO CONTINUE."));
  tmux.sendKeys("Space");
  ASSERT_TRUE(tmux.waitFor("TUITION AND FEES FOR 1990-91"));
  EXPECT_TRUE(tmux.waitFor("PRESS <RETURN> ALONE TO QUIT. SELECT?"));
  tmux.type("1");
  tmux.sendKeys("Enter");
  ASSERT_TRUE(tmux.waitFor("FIRST PAGE OF TOPIC ONE"));
  tmux.sendKeys("Space");
  ASSERT_TRUE(tmux.waitFor("SECOND PAGE OF TOPIC ONE"));
  tmux.sendKeys("Escape");
  ASSERT_TRUE(tmux.waitFor("INTRODUCTION"));
  tmux.sendKeys("Enter");
  ASSERT_TRUE(tmux.waitFor("THANK YOU FOR YOUR INTEREST!"));
  tmux.sendKeys("Space");
  run.expectSaneTerminal();
  EXPECT_EQ(run.file("status"), "0");
  // The closing screen stays in sight after the end, in its place: the block frame's
  // lines on rows 9 to 15 of the 25-row terminal.
  std::string pane = tmux.capture();
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < pane.size();) {
    std::size_t end = pane.find('\n', at);
    if (end == std::string::npos) end = pane.size();
    rows.push_back(pane.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(rows.size(), 24u);
  EXPECT_NE(rows[8].find("THANK YOU FOR YOUR INTEREST!"), std::string::npos) << pane;
  EXPECT_NE(rows[10].find("CORVANE LEARNING NETWORK"), std::string::npos) << pane;
  EXPECT_NE(rows[23].find("PRESS ANY KEY TO CONTINUE."), std::string::npos) << pane;
  run.expectHandbookUnchanged();
}

// A pane told it is an xterm, which repeats a glyph (REP): tmux repeats only ASCII ones,
// so the menu's double lines must still arrive whole.
TEST_F(BrowserEndToEnd, InTmuxCalledAnXtermTheMenusLinesAreWhole) {
  BrowserRun run("xterm-in-tmux", {.runAs = "env TERM=xterm-256color"});
  TmuxSession& tmux = run.tmux();
  ASSERT_TRUE(tmux.waitFor("PRESS ANY KEY TO CONTINUE."));
  tmux.sendKeys("Space");
  ASSERT_TRUE(tmux.waitFor("TUITION AND FEES FOR 1990-91"));
  const std::string line = "\u2550";
  std::string top = "\u2554";
  for (int i = 0; i < 9; ++i) top += line;
  std::string bottom = "\u255a";
  for (int i = 0; i < 56; ++i) bottom += line;
  bottom += "\u255d";
  const std::string pane = tmux.capture();
  EXPECT_NE(pane.find(top + "PRESS <RETURN> ALONE TO QUIT."), std::string::npos) << pane;
  EXPECT_NE(pane.find(bottom), std::string::npos) << pane;
  tmux.sendKeys("Enter");
  ASSERT_TRUE(tmux.waitFor("THANK YOU FOR YOUR INTEREST!"));
  tmux.sendKeys("Space");
  run.expectSaneTerminal();
}

TEST_F(BrowserEndToEnd, AStudentAccountBrowsesARootOwnedReadOnlyHandbook) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the handbook and to drop to nobody";
  // A shared installation: the handbook root's, 0644, in a directory students may not
  // write; the student's current directory holds no handbook at all.
  BrowserRun run("student", {.arguments = "--file ../shared/handbook.rnd",
                             .runAs = "setpriv --reuid=65534 --regid=65534 --clear-groups --",
                             .handbook = "shared/handbook.rnd",
                             .in = "home"});
  for (const auto& path : {run.directory(), run.directory() / "shared"}) {
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod((run.directory() / "shared" / "handbook.rnd").c_str(), 0644), 0);
  ASSERT_EQ(::chown((run.directory() / "home").c_str(), 65534, 65534), 0);
  TmuxSession& tmux = run.tmux();
  ASSERT_TRUE(tmux.waitFor("WELCOME TO THE TEST HANDBOOK")) << run.file("stderr");
  tmux.sendKeys("Space");
  ASSERT_TRUE(tmux.waitFor("SELECT?"));
  readTopicOneAndQuit(tmux);
  run.expectSaneTerminal();
  EXPECT_EQ(run.file("status"), "0") << run.file("stderr");
  run.expectHandbookUnchanged();
  EXPECT_FALSE(std::filesystem::exists(run.directory() / "home" / "HBFILE.RND"));
}

TEST_F(BrowserEndToEnd, TheIdleLimitEndsInOrderAndSaysWhy) {
  BrowserRun run("idle", {.arguments = "--idle-timeout 1s"});
  TmuxSession& tmux = run.tmux();
  ASSERT_TRUE(tmux.waitFor("PRESS ANY KEY TO CONTINUE."));
  tmux.sendKeys("Space");  // a key: the limit counts from the next wait
  ASSERT_TRUE(tmux.waitFor("SELECT?"));
  run.expectSaneTerminal();
  EXPECT_EQ(run.file("status"), "1");
  EXPECT_EQ(run.file("stderr"), "handbook: no key came for 1 second; the session has ended");
  run.expectHandbookUnchanged();
}

TEST_F(BrowserEndToEnd, LeadingItsOwnSessionCtrlZNeverStopsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the browser the pane's terminal";
  // As an SSH forced command or a getty runs it: the leader of its own session, with the
  // terminal as its controlling terminal and no shell above that could resume it.
  BrowserRun run("leader", {.runAs = "setsid --ctty"});
  TmuxSession& tmux = run.tmux();
  ASSERT_TRUE(tmux.waitFor("PRESS ANY KEY TO CONTINUE."));
  tmux.sendKeys("C-z");  // a key like any other: it passes the title page
  ASSERT_TRUE(tmux.waitFor("SELECT?"));
  tmux.sendKeys("C-z");  // and the line editor ignores it
  readTopicOneAndQuit(tmux);
  run.expectSaneTerminal();
  EXPECT_EQ(run.file("status"), "0") << run.file("stderr");
}

TEST_F(BrowserEndToEnd, ARunTimeErrorIsReportedAndFails) {
  BrowserRun run("error");
  TmuxSession& tmux = run.tmux();
  ASSERT_TRUE(tmux.waitFor("PRESS ANY KEY TO CONTINUE."));
  tmux.sendKeys("Space");
  ASSERT_TRUE(tmux.waitFor("SELECT?"));
  tmux.type("40000");
  tmux.sendKeys("Enter");
  ASSERT_TRUE(tmux.waitFor("Error 6  at pgm-ctr: 34"));
  run.expectSaneTerminal();
  EXPECT_EQ(run.file("status"), "1");
  run.expectHandbookUnchanged();
}

TEST_F(BrowserEndToEnd, SigtermRestoresTheTerminal) {
  BrowserRun run("sigterm");
  TmuxSession& tmux = run.tmux();
  ASSERT_TRUE(tmux.waitFor("PRESS ANY KEY TO CONTINUE."));
  ASSERT_FALSE(run.file("pid").empty());
  ASSERT_EQ(std::system(("kill -TERM " + run.file("pid")).c_str()), 0);
  run.expectSaneTerminal();
  EXPECT_EQ(run.file("status"), "143");
  run.expectHandbookUnchanged();
}

TEST_F(BrowserEndToEnd, OnlyTheHandbookByDefaultIsCreatedWhenMissing) {
  // A handbook named with --file must be there: a typo is an error, and nothing is made.
  BrowserRun typo("typo", {.arguments = "--file typo.rnd"});
  typo.tmux();
  typo.expectSaneTerminal();
  EXPECT_EQ(typo.file("status"), "1");
  EXPECT_EQ(typo.file("stderr"), "handbook: typo.rnd: no such file");
  EXPECT_FALSE(std::filesystem::exists(typo.directory() / "typo.rnd"));

  // Without --file, HBFILE.RND in the working directory is created empty, as ever.
  BrowserRun fresh("fresh", {.handbook = "elsewhere/HBFILE.RND", .in = "empty"});
  TmuxSession& tmux = fresh.tmux();
  ASSERT_TRUE(tmux.waitFor("PRESS ANY KEY TO CONTINUE."));
  tmux.sendKeys("Space");
  ASSERT_TRUE(tmux.waitFor("SELECT?"));
  tmux.sendKeys("Enter");
  ASSERT_TRUE(tmux.waitFor("THANK YOU FOR YOUR INTEREST!"));
  tmux.sendKeys("Space");
  fresh.expectSaneTerminal();
  EXPECT_EQ(fresh.file("status"), "0") << fresh.file("stderr");
  const std::filesystem::path made = fresh.directory() / "empty" / "HBFILE.RND";
  ASSERT_TRUE(std::filesystem::is_regular_file(made));
  EXPECT_EQ(std::filesystem::file_size(made), 0u);
}

TEST_F(BrowserEndToEnd, RefusesUnknownArguments) {
  e2e::TempDir dir("hb-e2e-refuse");
  std::string base = "cd " + dir.path().string() + " && " BINARY_DIR "/handbook";
  EXPECT_EQ(WEXITSTATUS(std::system((base + " --frobnicate >/dev/null 2>&1").c_str())), 2);
  EXPECT_NE(e2e::runCommand(base + " --help extra 2>&1").find("'extra'"), std::string::npos);
  EXPECT_EQ(WEXITSTATUS(std::system((base + " --help >/dev/null").c_str())), 0);
  EXPECT_NE(e2e::runCommand(base + " --help").find("HBFILE.RND"), std::string::npos);
  EXPECT_NE(e2e::runCommand(base + " --version").find("handbook "), std::string::npos);
  // Refusing takes nothing over: no handbook file appears.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "HBFILE.RND"));
}

TEST_F(BrowserEndToEnd, AHangUpEndsInOrderWithStatusOne) {
  e2e::TempDir dir("hb-e2e-hangup");
  std::ofstream(dir.path() / "HBFILE.RND", std::ios::binary) << fixtureHandbook();
  // On a pty of our own, whose master side the test holds.
  test_support::PtyProgram browser({BINARY_DIR "/handbook"}, dir.path().string(), {});
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.awaitOutput([](const std::string& shown) {
    return shown.find("PRESS ANY KEY TO CONTINUE.") != std::string::npos;
  }));
  browser.hangUp();
  EXPECT_EQ(browser.status(), 1);
  EXPECT_EQ(e2e::readFile(dir.path() / "HBFILE.RND"), fixtureHandbook());
}

}  // namespace
