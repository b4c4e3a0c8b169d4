// The hbfile command as a user meets it: exit codes, messages, and files left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string toolPath = std::string(BINARY_DIR) + "/hbfile";

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void spit(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch directory, readable by everyone so that an unprivileged run can use it.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }

  fs::path file(const std::string& name) const { return dir_ / name; }

  // Runs a program with the given arguments, its output captured in files.
  ToolRun runProgram(std::vector<std::string> args) const {
    const fs::path out = dir_ / ".out", err = dir_ / ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ToolRun run;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(out);
    run.err = slurp(err);
    return run;
  }
  ToolRun tool(std::vector<std::string> args) const {
    args.insert(args.begin(), toolPath);
    return runProgram(std::move(args));
  }
  // The same, as the unprivileged user "nobody".
  ToolRun toolAsNobody(std::vector<std::string> args) const {
    args.insert(args.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", toolPath});
    return runProgram(std::move(args));
  }

  test_support::TempDir dir_{"hbfile-cli"};
};

TEST_F(CommandLine, HelpExitsZero) {
  for (std::string flag : {"--help", "-h"}) {
    ToolRun run = tool({flag});
    EXPECT_EQ(run.status, 0) << flag;
    EXPECT_NE(run.out.find("hbfile build SOURCE -o HBFILE.RND"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("hbfile check"), std::string::npos);
  }
}

TEST_F(CommandLine, BadUsageExitsTwo) {
  spit(file("src.txt"), "x\n");
  const std::string src = file("src.txt").string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bake", src},
      {"build", src},
      {"build", "-o", file("out").string()},
      {"build", src, src, "-o", file("out").string()},
      {"build", src, "-o"},
      {"build", src, "-o", "a", "-o", "b"},
      {"build", src, "--fast", "-o", file("out").string()},
      {"check", src, "-o", file("out").string()},
      {"dump"},
  };
  for (const auto& args : cases) {
    ToolRun run = tool(args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_NE(run.err.find("usage:"), std::string::npos) << shown;
  }
  EXPECT_FALSE(fs::exists(file("out")));
}

TEST_F(CommandLine, BuildWritesTheFile) {
  spit(file("src.txt"), "@title\nHello\n@topic 1\nSSS\n");
  ToolRun run = tool({"build", file("src.txt").string(), "-o", file("HBFILE.RND").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string bytes = slurp(file("HBFILE.RND"));
  ASSERT_EQ(bytes.size(), 119u * 70);
  EXPECT_EQ(bytes.substr(118 * 70, 3), "SSS");
  // Nothing is left behind beside it.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "src.txt" || name == "HBFILE.RND" || name.starts_with(".out") ||
                name.starts_with(".err"))
        << name;
  }
}

TEST_F(CommandLine, BuildErrorsNameFileLineAndColumnAndWriteNothing) {
  spit(file("src.txt"), "fine\nbad \\q escape\n@topic 40\n");
  const std::string src = file("src.txt").string();
  ToolRun run = tool({"build", src, "-o", file("new.RND").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(src + ":2:5: bad escape"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(src + ":3:8: @topic needs"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(file("new.RND")));

  spit(file("old.RND"), "previous content");
  EXPECT_EQ(tool({"build", src, "-o", file("old.RND").string()}).status, 1);
  EXPECT_EQ(slurp(file("old.RND")), "previous content");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 4);
}

TEST_F(CommandLine, MissingOrUnwritableFilesExitOne) {
  spit(file("src.txt"), "x\n");
  ToolRun missing = tool({"build", file("nothing.txt").string(), "-o", file("o.RND").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
  EXPECT_EQ(tool({"check", file("nothing.RND").string()}).status, 1);
  EXPECT_EQ(tool({"dump", dir_.path().string()}).status, 1);  // a directory
  ToolRun intoDirectory = tool({"build", file("src.txt").string(), "-o", dir_.path().string()});
  EXPECT_EQ(intoDirectory.status, 1);
  EXPECT_TRUE(fs::is_directory(dir_.path()));
}

TEST_F(CommandLine, AFifoNobodyWritesToNeverHangs) {
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0644), 0);
  // Read as an empty file: check finds every text missing, dump has nothing to write.
  EXPECT_EQ(tool({"check", file("fifo").string()}).status, 1);
  EXPECT_EQ(tool({"dump", file("fifo").string()}).status, 0);
  EXPECT_EQ(tool({"build", file("fifo").string(), "-o", file("o.RND").string()}).status, 0);
}

TEST_F(CommandLine, PermissionDeniedLeavesNoTrace) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  spit(file("src.txt"), "x\n");
  fs::permissions(file("src.txt"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(file("locked"));
  fs::permissions(file("locked"),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  ToolRun run =
      toolAsNobody({"build", file("src.txt").string(), "-o", file("locked/HBFILE.RND").string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(file("locked")));

  spit(file("secret.txt"), "x\n");
  fs::permissions(file("secret.txt"), fs::perms::owner_read);
  ToolRun unreadable =
      toolAsNobody({"build", file("secret.txt").string(), "-o", file("out.RND").string()});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_NE(unreadable.err.find("Permission denied"), std::string::npos) << unreadable.err;
}

TEST_F(CommandLine, DumpThenBuildGivesTheSameFile) {
  std::string original = std::string(70, 'A') + "\x01\xC9 \\#" + std::string(64, '\0') +
                         std::string(140, '\0') + "part";
  spit(file("in.RND"), original);
  ToolRun dumped = tool({"dump", file("in.RND").string()});
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  spit(file("src.txt"), dumped.out);
  EXPECT_EQ(tool({"build", file("src.txt").string(), "-o", file("out.RND").string()}).status, 0);
  EXPECT_EQ(slurp(file("out.RND")), original);

  EXPECT_EQ(tool({"dump", file("in.RND").string(), "-o", file("to.txt").string()}).status, 0);
  EXPECT_EQ(slurp(file("to.txt")), dumped.out);
}

TEST_F(CommandLine, CheckExitsOneOnErrorsOnly) {
  // A title only: every text starts past the end of the file.
  spit(file("short.RND"), std::string(70, ' '));
  ToolRun failing = tool({"check", file("short.RND").string()});
  EXPECT_EQ(failing.status, 1);
  EXPECT_NE(failing.out.find("record 230: general topic 6 \"CREDIT FOR COURSES COMPLETED AT "
                             "ANOTHER COLLEGE\": error: starts past the end"),
            std::string::npos)
      << failing.out;
  EXPECT_NE(failing.out.find("23 errors, 1 warning"), std::string::npos) << failing.out;

  // Every text ends at once, one with a menu marker; a tab on the title page warns.
  std::string source = "@title\na\\x09b\n";
  for (int topic = 1; topic <= 17; ++topic) {
    source += "@topic " + std::to_string(topic) + (topic == 4 ? "\nMMM\nSSS\n" : "\nSSS\n");
  }
  for (int program = 1; program <= 6; ++program) {
    source += "@program " + std::to_string(program) + "\nSSS\n";
  }
  spit(file("ok.txt"), source);
  ASSERT_EQ(tool({"build", file("ok.txt").string(), "-o", file("ok.RND").string()}).status, 0);
  ToolRun warned = tool({"check", file("ok.RND").string()});
  EXPECT_EQ(warned.status, 0) << warned.out;
  EXPECT_NE(warned.out.find("record 1: title page: warning: control code 9 (tab)"),
            std::string::npos)
      << warned.out;
  EXPECT_NE(warned.out.find("0 errors, 1 warning"), std::string::npos) << warned.out;
}

TEST_F(CommandLine, TheSampleHandbookChecksClean) {
  // The build prepares it from data/handbook.txt; the check must stay silent on it.
  ToolRun check = tool({"check", std::string(BINARY_DIR) + "/HBFILE.RND"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find(": 0 errors, 0 warnings"), std::string::npos) << check.out;
}

TEST_F(CommandLine, ScreensPreviewsWithoutATerminal) {
  const std::string sample = std::string(BINARY_DIR) + "/HBFILE.RND";
  ToolRun text = tool({"screens", sample, "--keys", " 4{Enter} 1{Enter}"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("FOR MORE DETAILS ON A PROGRAM, PLEASE SELECT."), std::string::npos);
  EXPECT_NE(text.out.find("the keys ran out"), std::string::npos);
  ToolRun html = tool({"screens", sample, "--keys", " ", "--html", "-o", file("s.html").string()});
  EXPECT_EQ(html.status, 0) << html.err;
  EXPECT_NE(slurp(file("s.html")).find("<pre class=\"screen\">"), std::string::npos);
  EXPECT_EQ(tool({"screens", sample}).status, 2);
  EXPECT_EQ(tool({"screens", sample, "--keys", "{Bogus}"}).status, 2);
  EXPECT_EQ(tool({"screens", file("missing.RND").string(), "--keys", " "}).status, 1);
  EXPECT_FALSE(fs::exists(file("missing.RND")));
}

}  // namespace
