// The hbfile command as a user meets it: exit codes, messages, and files left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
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

// What one run left behind. The status stays -1 when the program could not be started, which no
// exit code or signal can produce.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads in binary so that control bytes and NULs survive. A file that cannot be opened gives an
// empty string, not a failure, so tests that depend on existence check that separately.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces whatever the file held. The unnamed stream closes at the end of the statement, so a
// tool started next sees all the bytes.
void spit(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch directory, readable by everyone so that an unprivileged run can use it.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  }

  fs::path file(const std::string& name) const { return dir_ / name; }

  // Starts a program with the given arguments, its output captured in files, with the
  // signals that end it as they are by default.
  pid_t startProgram(std::vector<std::string> args) const {
    // These actions run in the child, before the program starts. Both capture files are truncated
    // on each start, so the output of one run must be read before the next begins; finishProgram
    // copies it into the ToolRun for that reason.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t standard;
    sigemptyset(&standard);
    // A signal ignored by the parent stays ignored across exec, as SIGHUP does under nohup.
    // Without this reset the signal test could send one that the tool never feels.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&standard, sig);
    posix_spawnattr_setsigdefault(&attributes, &standard);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    // These pointers reach into the strings of args, which is taken by value and outlives the
    // spawn call. The list must end with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, so anything but zero is a
    // failure; -1 then tells finishProgram there is nothing to wait for.
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // Waits for it; the status is 128 + the signal that ended it, if one did.
  ToolRun finishProgram(pid_t pid) const {
    ToolRun run;
    int status = 0;
    if (pid > 0) {
      // A signal handled by the test process can interrupt the wait, which is then simply
      // repeated.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // An exit with 2 gives 2, while death by SIGINT, signal 2, gives 130.
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Read only after the wait, when the program has finished writing.
    run.out = slurp(dir_ / ".out");
    run.err = slurp(dir_ / ".err");
    return run;
  }
  ToolRun runProgram(std::vector<std::string> args) const {
    return finishProgram(startProgram(std::move(args)));
  }
  ToolRun tool(std::vector<std::string> args) const {
    args.insert(args.begin(), toolPath);
    return runProgram(std::move(args));
  }
  // The names in the scratch directory, less the captured output.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      if (name != ".out" && name != ".err") found.push_back(name);
    }
    // A directory is listed in no particular order; sorting lets tests compare against a fixed
    // list.
    std::sort(found.begin(), found.end());
    return found;
  }
  // The same, as the unprivileged user "nobody".
  ToolRun toolAsNobody(std::vector<std::string> args) const {
    // setpriv changes the user and group and then runs the tool in its place, so the status and
    // output are the tool's own. Dropping the supplementary groups keeps root's from granting
    // access.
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
  // Each row must be refused for its arguments alone: src.txt exists, so status 2 is told apart
  // from the 1 that file and content errors give.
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
  // Several rows name this output, and none may have created it.
  EXPECT_FALSE(fs::exists(file("out")));
}

// A handbook whose every text ends at once: `check` finds nothing in it.
std::string everyTextEnded(const std::string& title = "Hello") {
  std::string source = "@title\n" + title + "\n";
  // 17 topics and 6 programs make the 23 texts that the check tests count. Topic 4 alone gets a
  // menu marker line, so its source reads @topic 4, MMM, SSS, and the others go straight to SSS.
  for (int topic = 1; topic <= 17; ++topic) {
    source += "@topic " + std::to_string(topic) + (topic == 4 ? "\nMMM\nSSS\n" : "\nSSS\n");
  }
  for (int program = 1; program <= 6; ++program) {
    source += "@program " + std::to_string(program) + "\nSSS\n";
  }
  return source;
}

TEST_F(CommandLine, BuildWritesTheFile) {
  spit(file("src.txt"), everyTextEnded());
  ToolRun run = tool({"build", file("src.txt").string(), "-o", file("HBFILE.RND").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string bytes = slurp(file("HBFILE.RND"));
  // The size is a whole number of 70-byte records: 765 * 70 = 53550.
  ASSERT_EQ(bytes.size(), 765u * 70);  // degree program 1 comes last
  // Records count from 1 in messages but from 0 in offsets: byte 118 * 70 = 8260 starts record
  // 119, where general topic 1 begins.
  EXPECT_EQ(bytes.substr(118 * 70, 3), "SSS");
  EXPECT_EQ(names(), (std::vector<std::string>{"HBFILE.RND", "src.txt"}));  // nothing beside it
}

TEST_F(CommandLine, BuildErrorsNameFileLineAndColumnAndWriteNothing) {
  // Two faults on different lines, so the run must carry on after the first. Columns count from 1:
  // in the second line the backslash follows "bad " and is column 5; in the third the 40 follows
  // "@topic " and is column 8.
  spit(file("src.txt"), "fine\nbad \\q escape\n@topic 40\n");
  const std::string src = file("src.txt").string();
  ToolRun run = tool({"build", src, "-o", file("new.RND").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(src + ":2:5: bad escape"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(src + ":3:8: @topic needs"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(file("new.RND")));

  // The same failing build, now over an existing file, which must keep its old bytes.
  spit(file("old.RND"), "previous content");
  EXPECT_EQ(tool({"build", src, "-o", file("old.RND").string()}).status, 1);
  EXPECT_EQ(slurp(file("old.RND")), "previous content");
  // The four are src.txt, old.RND and the two capture files; a temporary file left behind would
  // make five.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 4);
}

TEST_F(CommandLine, MissingOrUnwritableFilesExitOne) {
  spit(file("src.txt"), "x\n");
  ToolRun missing = tool({"build", file("nothing.txt").string(), "-o", file("o.RND").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
  EXPECT_EQ(tool({"check", file("nothing.RND").string()}).status, 1);
  EXPECT_EQ(tool({"dump", dir_.path().string()}).status, 1);  // a directory
  // The directory itself is the target here, and must still be a directory afterwards.
  ToolRun intoDirectory = tool({"build", file("src.txt").string(), "-o", dir_.path().string()});
  EXPECT_EQ(intoDirectory.status, 1);
  EXPECT_TRUE(fs::is_directory(dir_.path()));
}

TEST_F(CommandLine, AFifoNobodyWritesToNeverHangs) {
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0644), 0);
  // Read as an empty file: check finds every text missing, dump has nothing to write.
  EXPECT_EQ(tool({"check", file("fifo").string()}).status, 1);
  // These runs have no time limit of their own: a tool that blocked while opening the FIFO would
  // hold up the wait in finishProgram.
  EXPECT_EQ(tool({"dump", file("fifo").string()}).status, 0);
  EXPECT_EQ(
      tool({"build", "--no-check", file("fifo").string(), "-o", file("o.RND").string()}).status, 0);
}

TEST_F(CommandLine, PermissionDeniedLeavesNoTrace) {
  // Only root can switch to another user, and root itself passes most permission checks, so both
  // the setup and the second user are needed.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  spit(file("src.txt"), "x\n");
  fs::permissions(file("src.txt"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(file("locked"));
  // Mode 0705: nobody counts as "others" here and may list and enter the directory but not create
  // a file in it. The source stays readable, so the failure must come from the output side.
  fs::permissions(file("locked"),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // --no-check keeps the content check from failing this incomplete source, which would also give
  // status 1.
  ToolRun run = toolAsNobody(
      {"build", "--no-check", file("src.txt").string(), "-o", file("locked/HBFILE.RND").string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(file("locked")));

  spit(file("secret.txt"), "x\n");
  // Readable by its owner, root, and by no one else, so this time the input is what fails.
  fs::permissions(file("secret.txt"), fs::perms::owner_read);
  ToolRun unreadable =
      toolAsNobody({"build", file("secret.txt").string(), "-o", file("out.RND").string()});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_NE(unreadable.err.find("Permission denied"), std::string::npos) << unreadable.err;
}

TEST_F(CommandLine, DumpThenBuildGivesTheSameFile) {
  // Mixes plain text, a control code, a byte above 127, a backslash, a hash and long runs of NULs.
  // The sum is 70 + 5 + 64 + 140 + 4 = 283 bytes, so the file ends three bytes into a fifth
  // record; the rebuilt file must not be padded or trimmed.
  std::string original = std::string(70, 'A') + "\x01\xC9 \\#" + std::string(64, '\0') +
                         std::string(140, '\0') + "part";
  spit(file("in.RND"), original);
  ToolRun dumped = tool({"dump", file("in.RND").string()});
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  spit(file("src.txt"), dumped.out);
  EXPECT_EQ(tool({"build", "--no-check", file("src.txt").string(), "-o", file("out.RND").string()})
                .status,
            0);
  EXPECT_EQ(slurp(file("out.RND")), original);

  // Writing to a named file must give the same bytes as standard output.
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
  // One error for each of the 17 topics and 6 programs, as the file holds a single record.
  EXPECT_NE(failing.out.find("23 errors, 1 warning"), std::string::npos) << failing.out;

  // Every text ends at once, one with a menu marker; a tab on the title page warns.
  spit(file("ok.txt"), everyTextEnded("a\\x09b"));
  // The doubled backslash puts the escape itself into the source; the build turns it into byte 9.
  // The build runs the check too, and a warning does not stop it.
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
  // Running out of keys is a normal end of the preview, hence status 0 above.
  EXPECT_NE(text.out.find("the keys ran out"), std::string::npos);
  ToolRun html = tool({"screens", sample, "--keys", " ", "--html", "-o", file("s.html").string()});
  EXPECT_EQ(html.status, 0) << html.err;
  EXPECT_NE(slurp(file("s.html")).find("<pre class=\"screen\">"), std::string::npos);
  // Leaving out the keys or naming an unknown one is a usage error, 2; a missing record file is a
  // file error, 1.
  EXPECT_EQ(tool({"screens", sample}).status, 2);
  EXPECT_EQ(tool({"screens", sample, "--keys", "{Bogus}"}).status, 2);
  EXPECT_EQ(tool({"screens", file("missing.RND").string(), "--keys", " "}).status, 1);
  // A preview only reads, so it must not create the file it failed to find.
  EXPECT_FALSE(fs::exists(file("missing.RND")));
}

TEST_F(CommandLine, VersionComesFromTheBuild) {
  ToolRun run = tool({"--version"});
  EXPECT_EQ(run.status, 0);
  // Compared whole, so any extra output would fail.
  EXPECT_EQ(run.out, std::string("hbfile ") + HANDBOOK_VERSION + "\n");
  EXPECT_EQ(tool({"--version", "build"}).status, 2);
}

TEST_F(CommandLine, BuildChecksWhatItBuilt) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> options;
    int status;
    bool written;
    std::string said;  // on standard error
  };
  const Case cases[] = {
      {"clean", everyTextEnded(), {}, 0, true, "out.RND: checked as built: 0 errors, 0 warnings"},
      {"warnings are reported, the file written",
       everyTextEnded("a\\x09b"),
       {},
       0,
       true,
       "record 1: title page: warning: control code 9"},
      {"errors write nothing",
       "@title\nHello\n",
       {},
       1,
       false,
       "out.RND: checked as built: 23 errors, 1 warning; nothing written"},
      {"an error names its record",
       "@title\nHello\n",
       {},
       1,
       false,
       "out.RND: record 119: general topic 1 \"INTRODUCTION\": error: starts past the end"},
      {"--no-check skips it", "@title\nHello\n", {"--no-check"}, 0, true, ""},
  };
  for (const Case& c : cases) {
    spit(file("src.txt"), c.source);
    // Removes the previous row's output; otherwise a row that expects nothing written would find
    // the old file.
    fs::remove(file("out.RND"));
    std::vector<std::string> args = {"build", file("src.txt").string(), "-o",
                                     file("out.RND").string()};
    // Options go right after the command name: build, --no-check, the source, -o, the output.
    args.insert(args.begin() + 1, c.options.begin(), c.options.end());
    ToolRun run = tool(args);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(fs::exists(file("out.RND")), c.written) << c.name;
    // An empty expectation means complete silence. It needs its own branch because searching for
    // an empty string succeeds in any text.
    if (c.said.empty()) {
      EXPECT_EQ(run.err, "") << c.name;
    } else {
      EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << ": " << run.err;
    }
    // The build's report belongs on standard error; standard output stays empty even when there
    // are warnings.
    EXPECT_EQ(run.out, "") << c.name;
  }
}

TEST_F(CommandLine, RefusesAnOutputThatIsTheInputOrALink) {
  spit(file("src.txt"), everyTextEnded());
  ASSERT_EQ(tool({"build", file("src.txt").string(), "-o", file("hb.RND").string()}).status, 0);
  // A hard link is a second name for the same file, so comparing paths cannot reveal that this
  // output is the input.
  fs::create_hard_link(file("hb.RND"), file("hard.RND"));
  fs::create_symlink("hb.RND", file("soft.RND"));
  // Saved before the refused runs, to show afterwards that neither file changed.
  const std::string source = slurp(file("src.txt"));
  const std::string built = slurp(file("hb.RND"));
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const std::string src = file("src.txt").string(), hb = file("hb.RND").string();
  const Case cases[] = {
      {{"build", src, "-o", src}, "is the input file itself"},
      {{"dump", hb, "-o", hb}, "is the input file itself"},
      {{"screens", hb, "--keys", " ", "-o", hb}, "is the input file itself"},
      {{"dump", hb, "-o", file("hard.RND").string()}, "is the input file itself"},
      {{"dump", hb, "-o", file("soft.RND").string()}, "is a symbolic link"},
      {{"build", src, "-o", file("soft.RND").string()}, "is a symbolic link"},
  };
  for (const Case& c : cases) {
    ToolRun run = tool(c.args);
    EXPECT_EQ(run.status, 1) << c.args.back();
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
    // Compared inside EXPECT_TRUE so that a mismatch does not print both files in full.
    EXPECT_TRUE(slurp(file("src.txt")) == source);
    EXPECT_TRUE(slurp(file("hb.RND")) == built);
    EXPECT_TRUE(fs::is_symlink(file("soft.RND")));
    // The full listing also catches a temporary file left beside the target.
    EXPECT_EQ(names(), (std::vector<std::string>{"hard.RND", "hb.RND", "soft.RND", "src.txt"}));
  }
}

// What stands at a path, by lstat: its type and mode bits, and a device's number.
struct Node {
  // Zero means nothing stands at the path, since an existing file has type bits set.
  mode_t mode = 0;
  dev_t device = 0;
  friend bool operator==(const Node&, const Node&) = default;
};
Node nodeAt(const fs::path& path) {
  struct stat info {};
  // lstat looks at a link itself instead of following it, so a link swapped for its target would
  // show.
  if (::lstat(path.c_str(), &info) != 0) return {};
  // st_rdev has a meaning only for device nodes; zero elsewhere keeps the comparison to type and
  // mode.
  return {info.st_mode, S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? info.st_rdev : 0};
}

TEST_F(CommandLine, AnOutputThatIsNoRegularFileIsWrittenThroughOrRefusedNeverReplaced) {
  spit(file("src.txt"), everyTextEnded());
  const std::string src = file("src.txt").string();
  ASSERT_EQ(tool({"build", src, "-o", file("hb.RND").string()}).status, 0);
  const std::string hb = file("hb.RND").string();
  const std::string dumped = tool({"dump", hb}).out;
  ASSERT_FALSE(dumped.empty());

  // Standard output named by a link, as /dev/stdout is: here it is a regular file.
  fs::create_symlink("/proc/self/fd/1", file("stdout"));
  // The link is resolved inside the tool, so it names the tool's own standard output, which
  // startProgram pointed at the .out file.
  ToolRun toStdout = tool({"dump", hb, "-o", file("stdout").string()});
  EXPECT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_EQ(toStdout.out, dumped);
  EXPECT_TRUE(fs::is_symlink(file("stdout")));

  // A FIFO is written through, to whoever reads it.
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0640), 0);
  // Opened before the tool starts, so that its writing side finds a reader. O_NONBLOCK lets this
  // open return without waiting for a writer.
  int reader = ::open(file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // Started without waiting: a FIFO holds a limited amount, and a tool with more to write would
  // block until the loop below drains it.
  pid_t writer = startProgram({toolPath, "dump", hb, "-o", file("fifo").string()});
  std::string throughFifo;
  // Each wait lasts at most ten seconds, so a tool that never writes ends the loop instead of
  // hanging the test. A read that fails goes round to poll again.
  for (pollfd ready{reader, POLLIN, 0}; ::poll(&ready, 1, 10000) > 0;) {
    char bytes[4096];
    ssize_t got = ::read(reader, bytes, sizeof bytes);
    if (got == 0) break;  // the tool has closed it
    if (got > 0) throughFifo.append(bytes, static_cast<std::size_t>(got));
  }
  ::close(reader);
  EXPECT_EQ(finishProgram(writer).status, 0);
  EXPECT_EQ(throughFifo, dumped);
  EXPECT_TRUE(fs::is_fifo(file("fifo")));

  // A socket, and a directory, are never replaced.
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte less than the array is copied; the zeroed structure supplies the terminator.
  std::strncpy(address.sun_path, file("socket").c_str(), sizeof address.sun_path - 1);
  // Binding is what creates the socket file at the path.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_directory(file("directory"));
  struct Refused {
    std::string name;
    std::string said;
  };
  std::vector<Refused> refused = {{"socket", "is a socket"}, {"directory", "is a directory"}};

  // Device nodes of our own: the null device and the full one, and a block device that
  // must never be opened.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod(file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod(file("full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    ASSERT_EQ(::mknod(file("block").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
    refused.push_back({"block", "is a block device"});
    ::chmod(file("null").c_str(), 0666);  // past the umask
    ::chmod(file("full").c_str(), 0666);
  }
  // Without root the three device names do not exist, and nodeAt records them as empty; the later
  // comparison then shows that nothing has appeared there.
  std::vector<std::pair<std::string, Node>> before;
  for (const char* name : {"fifo", "socket", "directory", "null", "full", "block"}) {
    before.emplace_back(name, nodeAt(file(name)));
  }
  for (const Refused& r : refused) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"build", src, "-o", file(r.name).string()},
          std::vector<std::string>{"dump", hb, "-o", file(r.name).string()}}) {
      ToolRun run = tool(args);
      EXPECT_EQ(run.status, 1) << r.name;
      EXPECT_NE(run.err.find(file(r.name).string() + ": " + r.said), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
    }
  }
  if (root) {
    for (std::string command : {"build", "dump"}) {
      // A build reads the source text, a dump the record file.
      const std::string& input = command == "build" ? src : hb;
      ToolRun intoNull = tool({command, input, "-o", file("null").string()});
      EXPECT_EQ(intoNull.status, 0) << command << ": " << intoNull.err;
      // The full device can be opened but refuses every write, so this failure arises while
      // writing, unlike the refusals above.
      ToolRun intoFull = tool({command, input, "-o", file("full").string()});
      EXPECT_EQ(intoFull.status, 1) << command;
      EXPECT_NE(intoFull.err.find("No space left on device"), std::string::npos) << intoFull.err;
    }
  }
  // Checked once all the runs are over: a node replaced by a regular file would differ in its type
  // bits.
  for (const auto& [name, node] : before) EXPECT_TRUE(nodeAt(file(name)) == node) << name;
  ::close(listener);
  std::vector<std::string> left = {"directory", "fifo", "hb.RND", "socket", "src.txt", "stdout"};
  if (root) left.insert(left.end(), {"block", "full", "null"});
  // The device names were added at the end, while names() returns a sorted list.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names(), left);  // nothing beside them
}

TEST_F(CommandLine, AReplacedFileKeepsItsMode) {
  spit(file("src.txt"), everyTextEnded());
  for (fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0755)}) {
    // Put back in every round, so that the last check proves this round's build replaced the
    // content.
    spit(file("hb.RND"), "old");
    fs::permissions(file("hb.RND"), mode);
    ASSERT_EQ(tool({"build", file("src.txt").string(), "-o", file("hb.RND").string()}).status, 0);
    EXPECT_EQ(fs::status(file("hb.RND")).permissions(), mode);
    EXPECT_NE(slurp(file("hb.RND")), "old");
  }
}

// A record file whose dump runs to about four times its size: every byte a control code,
// written \xHH.
TEST_F(CommandLine, DumpThenBuildGivesTheSameFilePastSixtyFourMibOfSource) {
  const std::string original(17'000'000, '\x01');
  spit(file("in.RND"), original);
  ASSERT_EQ(tool({"dump", file("in.RND").string(), "-o", file("src.txt").string()}).status, 0);
  // Each byte becomes four characters, so the dump has at least 17,000,000 * 4 = 68,000,000 bytes,
  // past the 67,108,864 of 64 MiB. This guards the test itself, should the dump ever become
  // shorter.
  ASSERT_GT(fs::file_size(file("src.txt")), std::size_t{64} << 20);
  ToolRun built =
      tool({"build", "--no-check", file("src.txt").string(), "-o", file("out.RND").string()});
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_TRUE(slurp(file("out.RND")) == original);
}

TEST_F(CommandLine, AnEndingSignalWhileWritingLeavesNoTemporaryFile) {
  // A tiny source for the largest file: the write and its fsync take a while.
  spit(file("src.txt"), "@record 1\nx\n@size 67108864\n");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is in place before the tool starts, so the creation of its temporary file cannot
    // be missed.
    inotify_add_watch(watch, dir_.path().c_str(), IN_CREATE);
    pid_t pid = startProgram({toolPath, "build", "--no-check", file("src.txt").string(), "-o",
                              file("big.RND").string()});
    // As soon as the temporary file beside the target is there.
    alignas(inotify_event) char events[4096];
    bool seen = false;
    pollfd ready{watch, POLLIN, 0};
    // Gives up after ten seconds without an event; the signal is still sent and the program still
    // collected before the test reports it.
    while (!seen && ::poll(&ready, 1, 10000) > 0) {
      ssize_t got = ::read(watch, events, sizeof events);
      if (got <= 0) break;
      // One read can return several events of different lengths, each a fixed header followed by
      // len bytes of name, so the step is the sum of both.
      for (char* at = events; at < events + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        // The capture files can raise events in this directory too, so only the temporary file's
        // prefix counts.
        if (event->len > 0 && std::string(event->name).starts_with(".big.RND.")) seen = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    ::kill(pid, sig);
    ::close(watch);
    ToolRun run = finishProgram(pid);
    EXPECT_TRUE(seen);
    // For SIGTERM, signal 15, this expects 143.
    EXPECT_EQ(run.status, 128 + sig) << "signal " << sig << ": " << run.err;
    // Neither the target nor the temporary file may remain, and the next round starts from the
    // same directory.
    EXPECT_EQ(names(), std::vector<std::string>{"src.txt"}) << "signal " << sig;
  }
}

}  // namespace
