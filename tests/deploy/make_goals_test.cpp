// `make run` and `make serve` build what they run and nothing more: a fresh clone reaches
// the title page without compiling a test. Read off the Makefile's recipes (make -n) and
// ninja's plan for the targets they build, so nothing is built here.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/tmux_session.h"

namespace {

using e2e::quoted;
using e2e::readFile;
using e2e::runCommand;

class MakeGoal : public testing::TestWithParam<std::string> {};

TEST_P(MakeGoal, BuildsOnlyWhatItRuns) {
  if (readFile(BINARY_DIR "/CMakeCache.txt").find("\nCMAKE_GENERATOR:INTERNAL=Ninja\n") ==
      std::string::npos) {
    GTEST_SKIP() << "ninja's plan is read only from a tree that ninja builds";
  }
  const std::string recipe =
      runCommand("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -n -s -C " + quoted(SOURCE_DIR) +
                 " " + GetParam() + " BUILD=" + quoted(BINARY_DIR) + " 2>&1");
  std::vector<std::string> builds;
  std::string targets;
  std::istringstream lines(recipe);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("cmake --build ") == std::string::npos) continue;
    builds.push_back(line);
    const std::size_t at = line.find(" --target ");
    ASSERT_NE(at, std::string::npos) << "builds every target: " << line;
    std::istringstream names(line.substr(at + 10));
    for (std::string name; names >> name && name.front() != '-';) targets += " " + name;
  }
  ASSERT_EQ(builds.size(), 1u) << recipe;

  // Every command that building those targets from nothing would run.
  const std::string commands =
      runCommand("ninja -C " + quoted(BINARY_DIR) + " -t commands" + targets + " 2>&1");
  for (const std::string made : {" -o handbook ", " -o hbfile ", "/HBFILE.RND"}) {
    EXPECT_NE(commands.find(made), std::string::npos) << made << " is not made by" << targets;
  }
  for (const std::string tree : {SOURCE_DIR "/tests/", SOURCE_DIR "/bench/"}) {
    EXPECT_EQ(commands.find(tree), std::string::npos) << targets << " compile from " << tree;
  }
  EXPECT_EQ(commands.find("gtest"), std::string::npos) << targets << " link GoogleTest";
}

INSTANTIATE_TEST_SUITE_P(Goals, MakeGoal, testing::Values("run", "serve"),
                         [](const auto& param) { return param.param; });

}  // namespace
