// The terminal device in a real terminal (tmux at 80x25), through the small demo program:
// glyphs and colours as tmux shows them, hostile grid bytes that change nothing, keys as
// tmux sends them, and the terminal handed back on every kind of end.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console/cp437.h"
#include "support/tmux_session.h"

namespace {

using e2e::TmuxSession;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  out.resize(25);
  return out;
}

std::string trimmed(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Row `index` (0-3) of the codes table: codes index*80 on, in glyphs, blanks after 255.
std::string codesRow(int index) {
  std::string row;
  for (int column = 0; column < 80; ++column) {
    int code = index * 80 + column;
    row += code < 256 ? console::cp437Utf8(static_cast<std::uint8_t>(code)) : " ";
  }
  return row;
}

// The demo in a shell that notes the terminal mode before and after, and its exit status
// right below the grid, where the shell's prompt would go.
class DemoRun {
 public:
  DemoRun(const std::string& name, const std::string& mode)
      : dir_("hb-term-e2e-" + name),
        tmux_(name, dir_.path(),
              "stty -g > stty.before; tmux wait-for go; "
              "sh -c 'echo $$ > pid; exec env LC_ALL=C.UTF-8 " CONSOLE_DEMO " " +
                  mode +
                  "'; "
                  "echo status=$?; stty -g > stty.after") {}
  // Lets the demo start once tmux is set up to notice a leaked clipboard write.
  void start() {
    tmux_.tmux("set-option -g set-clipboard on");
    tmux_.tmux("wait-for -S go");
  }
  TmuxSession& tmux() { return tmux_; }
  std::string file(const std::string& name) const {
    std::string text = e2e::readFile(dir_.path() / name);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  e2e::TempDir dir_;
  TmuxSession tmux_;
};

TEST(TerminalInTmux, ShowsEveryGlyphInBothColourPairsAndNothingLeaks) {
  if (!e2e::haveTmux()) GTEST_SKIP() << "tmux is not installed";
  DemoRun run("term-grid", "");
  TmuxSession& tmux = run.tmux();
  std::string title = tmux.format("#{pane_title}");
  run.start();
  ASSERT_TRUE(tmux.waitFor("END OF GRID"));

  std::vector<std::string> shown = lines(tmux.capture());
  for (int index = 0; index < 4; ++index) {
    EXPECT_EQ(shown[index], codesRow(index)) << "black on cyan, row " << index + 1;
    EXPECT_EQ(shown[5 + index], codesRow(index)) << "cyan on black, row " << index + 6;
  }
  const std::string esc(console::cp437Utf8(27));
  EXPECT_EQ(trimmed(shown[11]), esc + "]0;owned-0" + esc + "]2;owned-2" + esc + "\\" + esc +
                                    "]52;c;b3duZWQ=" + esc + "[2J" + esc + "[31mX");

  std::vector<std::string> coloured = lines(tmux.capture(true));
  EXPECT_EQ(coloured[0].rfind("\x1b[30m\x1b[46m", 0), 0u) << coloured[0];
  EXPECT_EQ(coloured[5].rfind("\x1b[36m\x1b[40m", 0), 0u) << coloured[5];
  EXPECT_EQ(coloured[11].rfind("\x1b[36m\x1b[40m", 0), 0u) << coloured[11];
  EXPECT_EQ(coloured[11].find("\x1b[31m"), std::string::npos);  // the grid set no colour

  EXPECT_EQ(tmux.format("#{pane_title}"), title);
  EXPECT_EQ(tmux.tmux("list-buffers"), "");

  tmux.sendKeys("q");
  ASSERT_TRUE(tmux.waitForExit());
  EXPECT_EQ(run.file("stty.after"), run.file("stty.before"));
  // The last screen stays, and what the shell writes next starts right below it.
  std::vector<std::string> after = lines(tmux.capture());
  auto end = std::find_if(after.begin(), after.end(),
                          [](const std::string& line) { return trimmed(line) == "END OF GRID"; });
  ASSERT_NE(end, after.end());
  ASSERT_NE(end + 1, after.end());
  EXPECT_EQ(trimmed(end[1]), "status=0");
  EXPECT_NE(std::find(after.begin(), after.end(), codesRow(3)), after.end());
}

TEST(TerminalInTmux, DeliversTmuxKeysAsPcKeyWords) {
  if (!e2e::haveTmux()) GTEST_SKIP() << "tmux is not installed";
  DemoRun run("term-keys", "keys");
  TmuxSession& tmux = run.tmux();
  run.start();
  ASSERT_TRUE(tmux.waitFor("keys:"));
  struct Batch {
    std::string keys;     // send-keys arguments
    std::string literal;  // or text typed as it is
    std::string echo;     // what the demo shows for them
  };
  const Batch batches[] = {
      {"Up Down Left Right Home End PPage NPage IC DC", "",
       "[18432][20480][19200][19712][18176][20224][18688][20736][20992][21248]"},
      {"F1 F5 F10 F11 F12", "", "[15104][16128][17408][34048][34304]"},
      {"BSpace Enter Tab C-c M-q M-a", "", "[8][13][9][3][4096][7680]"},
      {"Escape", "", "[27]"},                      // alone, so the delay tells it from a sequence
      {"", "a\u00e9\u20ac\u2591", "a[130][176]"},  // the euro sign has no code: dropped
      {"C-Right S-F3 C-Home", "", "[19712][15616][18176]"},
  };
  std::string expected = "keys:";
  for (const Batch& batch : batches) {
    if (batch.literal.empty())
      tmux.sendKeys(batch.keys);
    else
      tmux.type(batch.literal);
    expected += batch.echo;
    std::string echoed;
    for (int tries = 0; tries < 200 && echoed.find(expected) == std::string::npos; ++tries) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      echoed.clear();
      for (const std::string& line : lines(tmux.capture())) echoed += trimmed(line);
    }
    EXPECT_EQ(echoed, expected) << batch.keys << batch.literal;
  }
  tmux.type("q");
  ASSERT_TRUE(tmux.waitForExit());
  EXPECT_EQ(run.file("stty.after"), run.file("stty.before"));
}

TEST(TerminalInTmux, EndingSignalsRestoreTheTerminalAndEndByTheSignal) {
  if (!e2e::haveTmux()) GTEST_SKIP() << "tmux is not installed";
  for (int sig : {SIGTERM, SIGHUP}) {
    DemoRun run("term-signal-" + std::to_string(sig), "");
    TmuxSession& tmux = run.tmux();
    run.start();
    ASSERT_TRUE(tmux.waitFor("END OF GRID"));
    ASSERT_EQ(::kill(std::stoi(run.file("pid")), sig), 0);
    ASSERT_TRUE(tmux.waitForExit());
    EXPECT_EQ(run.file("stty.after"), run.file("stty.before")) << sig;
    EXPECT_NE(tmux.capture().find("status=" + std::to_string(128 + sig)), std::string::npos) << sig;
    EXPECT_NE(tmux.capture().find("END OF GRID"), std::string::npos) << sig;
  }
}

}  // namespace
