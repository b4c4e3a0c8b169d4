// The real browser binary in tmux at 80x25: the main paths, the handbook left untouched,
// and a sane terminal after every kind of end.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tmux_session.h"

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

// Runs the browser in a shell that records the terminal settings before and after, and
// the exit status, into files beside the handbook.
class BrowserRun {
 public:
  explicit BrowserRun(const std::string& name) : dir_("hb-e2e-" + name) {
    std::ofstream(dir_.path() / "HBFILE.RND", std::ios::binary) << fixtureHandbook();
    ::stat((dir_.path() / "HBFILE.RND").c_str(), &before_);
    const std::string command =
        "stty -g > stty.before; echo $$ > pid; "
        "sh -c 'echo $$ > pid; exec " BINARY_DIR
        "/handbook'; echo $? > status; "
        "stty -g > stty.after; "
        // Keep the pane alive, so nothing but the browser's last screen is on it.
        "exec sleep 60";
    session_ = std::make_unique<TmuxSession>(name, dir_.path(), command);
  }
  TmuxSession& tmux() { return *session_; }
  std::string file(const std::string& name) const {
    std::string text = e2e::readFile(dir_.path() / name);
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
    ::stat((dir_.path() / "HBFILE.RND").c_str(), &after);
    EXPECT_EQ(e2e::readFile(dir_.path() / "HBFILE.RND"), fixtureHandbook());
    EXPECT_EQ(after.st_mtim.tv_sec, before_.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before_.st_mtim.tv_nsec);
  }
  void expectSaneTerminal() {
    ASSERT_TRUE(finished());
    EXPECT_EQ(file("stty.after"), file("stty.before"));
  }

 private:
  e2e::TempDir dir_;
  struct stat before_ {};
  std::unique_ptr<TmuxSession> session_;
};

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

TEST_F(BrowserEndToEnd, RefusesWithoutATerminalAndUnknownArguments) {
  e2e::TempDir dir("hb-e2e-refuse");
  std::string base = "cd " + dir.path().string() + " && " BINARY_DIR "/handbook";
  EXPECT_EQ(WEXITSTATUS(std::system((base + " </dev/null >/dev/null 2>&1").c_str())), 1);
  EXPECT_EQ(WEXITSTATUS(std::system((base + " --frobnicate >/dev/null 2>&1").c_str())), 2);
  EXPECT_NE(e2e::runCommand(base + " --help extra 2>&1").find("'extra'"), std::string::npos);
  EXPECT_EQ(WEXITSTATUS(std::system((base + " --help >/dev/null").c_str())), 0);
  EXPECT_NE(e2e::runCommand(base + " --help").find("HBFILE.RND"), std::string::npos);
  EXPECT_NE(e2e::runCommand(base + " --version").find("handbook "), std::string::npos);
  // Refusing takes nothing over: no handbook file appears.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "HBFILE.RND"));
}

// The browser on a pty of our own, whose master side the test holds.
class BrowserOnPty {
 public:
  explicit BrowserOnPty(const std::filesystem::path& directory) {
    winsize size{25, 80, 0, 0};
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      ::execl(BINARY_DIR "/handbook", "handbook", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~BrowserOnPty() {
    if (master_ >= 0) ::close(master_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0 && master_ >= 0; }
  // Reads what the browser shows until the text appears (or ten quiet seconds pass).
  bool waitFor(const std::string& text) {
    std::string seen;
    while (seen.find(text) == std::string::npos) {
      pollfd in{master_, POLLIN, 0};
      if (::poll(&in, 1, 10000) <= 0) return false;
      char bytes[4096];
      ssize_t count = ::read(master_, bytes, sizeof bytes);
      if (count <= 0) return false;
      seen.append(bytes, static_cast<std::size_t>(count));
    }
    return true;
  }
  void hangUp() {
    ::close(master_);
    master_ = -1;
  }
  // The exit status, or 128 + the signal; -1 if it has not ended within ten seconds.
  int status() {
    for (int i = 0; i < 200; ++i) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

TEST_F(BrowserEndToEnd, AHangUpEndsInOrderWithStatusOne) {
  e2e::TempDir dir("hb-e2e-hangup");
  std::ofstream(dir.path() / "HBFILE.RND", std::ios::binary) << fixtureHandbook();
  BrowserOnPty browser(dir.path());
  ASSERT_TRUE(browser.started());
  ASSERT_TRUE(browser.waitFor("PRESS ANY KEY TO CONTINUE."));
  browser.hangUp();
  EXPECT_EQ(browser.status(), 1);
  EXPECT_EQ(e2e::readFile(dir.path() / "HBFILE.RND"), fixtureHandbook());
}

}  // namespace
