// The README's worked example of preparing a handbook, run command by command exactly as
// printed, in a directory laid out like a checkout after `make programs`: what each command
// prints is what the README shows, and the browser it ends with shows the edited topic.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using e2e::quoted;
using e2e::readFile;
using e2e::runCommand;

// The blocks of the section between its ``` fences, in order.
std::vector<std::string> codeBlocks(const std::string& section) {
  std::vector<std::string> blocks;
  for (std::size_t at = section.find("```\n"); at != std::string::npos;) {
    const std::size_t end = section.find("```", at + 4);
    if (end == std::string::npos) break;
    blocks.push_back(section.substr(at + 4, end - at - 4));
    at = section.find("```\n", end + 3);
  }
  return blocks;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

// Whether `text` holds the lines of `part` one after another, trailing blanks aside.
bool holdsLines(const std::string& text, const std::string& part) {
  const std::vector<std::string> lines = linesOf(text);
  const std::vector<std::string> wanted = linesOf(part);
  return std::search(lines.begin(), lines.end(), wanted.begin(), wanted.end()) != lines.end();
}

// One line of a command block: the command, and the comment after it (what it prints, or
// what it is for).
struct Command {
  std::string text;
  std::string comment;
};

std::vector<Command> commandsOf(const std::string& block) {
  std::vector<Command> commands;
  for (const std::string& line : linesOf(block)) {
    bool quotedText = false;
    std::size_t hash = std::string::npos;
    for (std::size_t i = 0; i < line.size() && hash == std::string::npos; ++i) {
      if (line[i] == '\'') quotedText = !quotedText;
      if (line[i] == '#' && !quotedText && i > 0 && line[i - 1] == ' ') hash = i;
    }
    Command command{line.substr(0, hash), hash == std::string::npos ? "" : line.substr(hash + 2)};
    command.text.erase(command.text.find_last_not_of(' ') + 1);
    commands.push_back(command);
  }
  return commands;
}

struct Outcome {
  int status;
  std::string output;  // standard output and error together
};

class ReadmeExample : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(checkout_);
    fs::create_directory_symlink(SOURCE_DIR "/data", checkout_ / "data");
    fs::create_directory_symlink(BINARY_DIR, checkout_ / "build");
  }

  // A shell variable set by one line of the example holds for the lines after it.
  std::string prefix() const {
    std::string text;
    for (const std::string& setting : settings_) text += setting + "; ";
    return text;
  }

  Outcome run(const Command& command) {
    const fs::path output = dir_ / "output";
    const std::string status =
        runCommand("cd " + quoted(checkout_.string()) + " && { " + prefix() + command.text +
                   "; } >" + quoted(output.string()) + " 2>&1; echo $?");
    if (std::regex_search(command.text, std::regex("^[A-Za-z_][A-Za-z0-9_]*="))) {
      settings_.push_back(command.text);
    }
    return {std::stoi(status), readFile(output)};
  }

  e2e::TempDir dir_{"readme-example"};
  const fs::path checkout_ = dir_ / "checkout";
  std::vector<std::string> settings_;
};

TEST_F(ReadmeExample, RunsAsPrinted) {
  const std::string readme = readFile(SOURCE_DIR "/README.md");
  const std::size_t start = readme.find("\n## Preparing a handbook\n");
  ASSERT_NE(start, std::string::npos);
  const std::vector<std::string> blocks =
      codeBlocks(readme.substr(start, readme.find("\n## ", start + 1) - start));
  // The edit that fails, what it prints, the edit that mends it, and the page it shows.
  ASSERT_GE(blocks.size(), 4u);
  const std::vector<Command> failing = commandsOf(blocks[0]);
  const std::string& refusal = blocks[1];
  const std::vector<Command> mending = commandsOf(blocks[2]);
  const std::string& page = blocks[3];

  for (std::size_t i = 0; i + 1 < failing.size(); ++i) {
    const Outcome outcome = run(failing[i]);
    EXPECT_EQ(outcome.status, 0) << failing[i].text << "\n" << outcome.output;
  }
  const Outcome refused = run(failing.back());
  EXPECT_EQ(refused.status, 1) << failing.back().text;
  EXPECT_EQ(refused.output, refusal) << failing.back().text;

  ASSERT_EQ(mending.back().text, "handbook --file HBFILE.RND");
  for (std::size_t i = 0; i + 1 < mending.size(); ++i) {
    const Command& command = mending[i];
    const Outcome outcome = run(command);
    EXPECT_EQ(outcome.status, 0) << command.text << "\n" << outcome.output;
    // A comment that stands for a command's one line of output is that line.
    if (linesOf(outcome.output).size() == 1) {
      EXPECT_EQ(outcome.output, command.comment + "\n") << command.text;
    }
    if (command.text.starts_with("hbfile screens ")) {
      EXPECT_TRUE(holdsLines(outcome.output, page)) << outcome.output;
    }
  }

  // The browser needs a terminal: tmux's, where the keys of `screens` bring up the page.
  if (!e2e::haveTmux()) GTEST_SKIP() << "tmux is missing";
  e2e::TmuxSession browser("readme", checkout_, prefix() + mending.back().text);
  ASSERT_TRUE(browser.waitFor("CORVANE LEARNING NETWORK")) << browser.capture();
  browser.sendKeys("Space");
  ASSERT_TRUE(browser.waitFor("SELECT?")) << browser.capture();
  browser.type("5");
  browser.sendKeys("Enter");
  const std::string lastLine = linesOf(page).back();
  ASSERT_TRUE(browser.waitFor(lastLine.substr(lastLine.find_first_not_of(' '))))
      << browser.capture();
  EXPECT_TRUE(holdsLines(browser.capture(), page)) << browser.capture();
}

}  // namespace
