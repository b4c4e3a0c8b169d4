// Plain mode in the real program: keys through a pipe or from a file, text into a file or a
// pipe; on a terminal that cannot show the screen, and by choice on one that can; what it
// writes, what it reads, and how it ends.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "browser/topic_lists.h"
#include "support/pty_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A directory holding a copy of the sample handbook, or of `handbook`.
struct HandbookDir {
  explicit HandbookDir(const std::string& handbook = readAll(BINARY_DIR "/HBFILE.RND")) {
    std::ofstream(dir / "HBFILE.RND", std::ios::binary) << handbook;
  }
  test_support::TempDir dir{"hb-plain"};
};

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// How standard input and output are connected: never to a terminal.
enum class Wiring { pipeInFileOut, fileInPipeOut };

const std::vector<std::string> kEnvironment = {"LC_ALL=C.UTF-8", "TERM=xterm-256color"};

// Runs the browser in `directory` with `keys` on its standard input, to its end.
Ran runWith(const fs::path& directory, const std::vector<std::string>& arguments,
            const std::string& keys, Wiring wiring = Wiring::pipeInFileOut,
            const std::vector<std::string>& environment = kEnvironment) {
  const fs::path keysFile = directory / "keys", outFile = directory / "out",
                 errFile = directory / "err";
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (wiring == Wiring::pipeInFileOut) {
    // The keys wait in the pipe before the program starts: a few bytes, well within it.
    if (::pipe(in) != 0 ||
        ::write(in[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      return {};
    }
    ::close(in[1]);
  } else {
    std::ofstream(keysFile, std::ios::binary) << keys;
    if (::pipe(out) != 0) return {};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    test_support::applyEnvironment(environment);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    int input = in[0] >= 0 ? in[0] : ::open(keysFile.c_str(), O_RDONLY);
    int output = out[1] >= 0 ? out[1] : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errors = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || errors < 0) ::_exit(125);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(errors, 2);
    ::closefrom(3);
    std::vector<std::string> argv = {BINARY_DIR "/handbook"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  Ran ran;
  if (in[0] >= 0) ::close(in[0]);
  if (out[0] >= 0) {
    ::close(out[1]);
    char bytes[65536];
    for (ssize_t n; (n = ::read(out[0], bytes, sizeof bytes)) > 0;) {
      ran.out.append(bytes, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
  }
  int raw = 0;
  if (pid > 0 && ::waitpid(pid, &raw, 0) == pid) {
    ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  if (wiring == Wiring::pipeInFileOut) ran.out = readAll(outFile);
  ran.err = readAll(errFile);
  return ran;
}

// The first byte that is no part of plain text in the locale's encoding: a control other
// than the line feed, or with `sevenBit` a byte above 127; npos when there is none.
std::size_t firstForeignByte(const std::string& text, bool sevenBit) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    auto byte = static_cast<unsigned char>(text[at]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F || (sevenBit && byte >= 0x80)) return at;
  }
  return std::string::npos;
}

// Where `line` stands as a whole line of `text`, from `from` on; npos when it does not.
std::size_t findLine(const std::string& text, const std::string& line, std::size_t from = 0) {
  for (std::size_t at = text.find(line, from); at != std::string::npos;
       at = text.find(line, at + 1)) {
    bool starts = at == 0 || text[at - 1] == '\n';
    bool ends = at + line.size() == text.size() || text[at + line.size()] == '\n';
    if (starts && ends) return at;
  }
  return std::string::npos;
}

// A menu's entries as plain mode writes them: the number, then the title.
std::string entryLine(int number, const std::string& title) {
  std::string numberText = std::to_string(number);
  return std::string(12, ' ') + numberText + std::string(4 - numberText.size(), ' ') + title;
}

TEST(PlainMode, APipeOfKeysWalksTheHandbookToItsEndWithStatusZero) {
  browser::TopicList topics;
  browser::TopicList programs;
  console::ErrorState errors;
  browser::buildTopicLists(topics, programs, errors);
  for (Wiring wiring : {Wiring::pipeInFileOut, Wiring::fileInPipeOut}) {
    HandbookDir handbook;
    // Any key at the title page, 17 and Return at the menu, a key at the topic's end,
    // Return alone at the menu, and the closing screen's key.
    Ran ran =
        runWith(handbook.dir.path(), {"--plain", "--file", "HBFILE.RND"}, "\n17\n\n\n\n", wiring);
    const std::string& out = ran.out;
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");  // asked for: nothing to explain
    EXPECT_EQ(firstForeignByte(out, false), std::string::npos) << out;
    EXPECT_EQ(out.find("\xE2\x95"), std::string::npos) << "a box-drawing glyph";
    EXPECT_EQ(out.find("\xE2\x96"), std::string::npos) << "a block glyph";

    // Each screen in its turn, each after the prompt of the one before.
    std::size_t title = findLine(out, "Title page");
    EXPECT_EQ(title, 0u) << out;
    EXPECT_NE(out.find("CORVANE LEARNING NETWORK", title), std::string::npos);
    std::size_t menu = findLine(out, "General topics", title);
    ASSERT_NE(menu, std::string::npos) << out;
    EXPECT_TRUE(out.substr(0, menu).ends_with("\nPRESS ANY KEY TO CONTINUE.\n\n"));
    for (int number = 1; number <= topics.count; ++number) {
      EXPECT_NE(findLine(out, entryLine(number, topics.entry(number).title), menu),
                std::string::npos)
          << "entry " << number << " in\n"
          << out.substr(menu, 1600);
    }
    std::size_t topic = findLine(out, "Topic 17: TUITION AND FEES FOR 1990-91, page 1", menu);
    ASSERT_NE(topic, std::string::npos) << out;
    EXPECT_TRUE(out.substr(0, topic).ends_with("\nPRESS <RETURN> ALONE TO QUIT. SELECT?\n\n"));
    EXPECT_NE(
        findLine(out, "     Graduation fee                                 75.00  on applying",
                 topic),
        std::string::npos)
        << out;
    std::size_t back = findLine(out, "General topics", topic);
    std::size_t closing = findLine(out, "Closing screen", back);
    ASSERT_NE(closing, std::string::npos) << out;
    EXPECT_NE(out.find("THANK YOU FOR YOUR INTEREST! LET US HEAR FROM YOU!", closing),
              std::string::npos);
    EXPECT_TRUE(out.ends_with("\n\nPRESS ANY KEY TO CONTINUE.\n")) << out.substr(closing);
  }
}

TEST(PlainMode, TheEndOfInputEndsTheSessionAsALostTerminalDoes) {
  HandbookDir handbook;
  Ran ran = runWith(handbook.dir.path(), {"--plain"}, "\n");
  EXPECT_EQ(ran.status, 1);
  EXPECT_TRUE(ran.out.ends_with("\n\nPRESS <RETURN> ALONE TO QUIT. SELECT?\n")) << ran.out;
  // A line begun but never ended is typed all the same, and its prompt written again with it.
  ran = runWith(handbook.dir.path(), {"--plain"}, "\n17");
  EXPECT_EQ(ran.status, 1);
  EXPECT_TRUE(
      ran.out.ends_with("\n\nPRESS <RETURN> ALONE TO QUIT. SELECT?\n"
                        "PRESS <RETURN> ALONE TO QUIT. SELECT? 17\n"))
      << ran.out;
}

TEST(PlainMode, WritesTheDegreeProgramsMenuAWrongChoiceAndARunTimeErrorLast) {
  HandbookDir handbook;
  // Topic 4 into the degree-programs menu and program 2; 99, out of range, and its error
  // screen; then a number too large for a selection.
  Ran ran = runWith(handbook.dir.path(), {}, " 4\n 2\n 99\n 99999\n");
  const std::string& out = ran.out;
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "handbook: plain mode, since standard input is not a terminal\n");
  std::size_t programs = findLine(out, "Degree programs");
  ASSERT_NE(programs, std::string::npos) << out;
  EXPECT_NE(
      findLine(out, "                 FOR MORE DETAILS ON A PROGRAM, PLEASE SELECT.", programs),
      std::string::npos);
  EXPECT_NE(findLine(out, entryLine(6, "BUSINESS ADMINISTRATION WITH MANAGEMENT OPTION"), programs),
            std::string::npos);
  std::size_t program =
      findLine(out, "Program 2: BEHAVIORAL SCIENCE -- GENERAL INFORMATION, page 1", programs);
  ASSERT_NE(program, std::string::npos) << out;
  std::size_t wrong = findLine(out, "General topics: choice out of range", program);
  ASSERT_NE(wrong, std::string::npos) << out;
  const std::string errorScreen =
      "General topics: choice out of range\n"
      "                    ERROR -- PLEASE TRY AGAIN.\n"
      "\n"
      "PRESS ANY KEY TO CONTINUE.\n";
  EXPECT_EQ(out.substr(wrong, errorScreen.size()), errorScreen);
  std::size_t error = findLine(out, "Run-time error 6", wrong);
  ASSERT_NE(error, std::string::npos) << out;
  // The report is the last line; the typed number stays on the menu's prompt above it.
  EXPECT_NE(findLine(out, "                   PRESS <RETURN> ALONE TO QUIT. SELECT? 99999", error),
            std::string::npos)
      << out.substr(error);
  std::smatch last;
  EXPECT_TRUE(std::regex_search(out, last, std::regex("\n\nError 6  at pgm-ctr: [0-9]+\n$")))
      << out.substr(error);
}

// A handbook whose title page and topic hold escape sequences and control codes.
std::string hostileHandbook() {
  std::string bytes(800 * 70, ' ');
  auto put = [&](int record, const std::string& text) {
    bytes.replace(static_cast<std::size_t>(record - 1) * 70, text.size(), text);
  };
  put(8, "HOSTILE \x1b[2J\x1b]0;owned\x07 \x1b[31mRED \r\b\x0e\x0f\x7f\x9b\xff END");
  put(119,
      "TOPIC \x1b"
      "c\x1bP+q\x1b\\ caf\x82 \x01\x02\x03 \xc9\xcd\xbb");
  put(120, "SSS");
  return bytes;
}

TEST(PlainMode, WritesNotOneControlSequenceWhateverTheHandbookHolds) {
  struct Case {
    const char* locale;
    bool sevenBit;
    const char* seen;  // how the title's escape sequence shows
  };
  const Case cases[] = {{"LC_ALL=C.UTF-8", false, "\xE2\x86\x90[31mRED"},
                        {"LC_ALL=C", true, "<[31mRED"}};
  for (const Case& c : cases) {
    HandbookDir handbook(hostileHandbook());
    Ran ran = runWith(handbook.dir.path(), {"--plain"}, "\n1\n \n ", Wiring::pipeInFileOut,
                      {c.locale, "TERM=xterm-256color"});
    EXPECT_EQ(ran.status, 0) << c.locale << ran.err;
    std::size_t foreign = firstForeignByte(ran.out, c.sevenBit);
    EXPECT_EQ(foreign, std::string::npos)
        << c.locale << ": byte " << int{static_cast<unsigned char>(ran.out[foreign])} << " in\n"
        << ran.out;
    EXPECT_NE(ran.out.find(c.seen), std::string::npos) << c.locale << "\n" << ran.out;
    EXPECT_NE(findLine(ran.out, "Topic 1: INTRODUCTION, page 1"), std::string::npos) << ran.out;
  }
}

// Terminal types terminfo does not ship, compiled into a private database.
class PrivateTerminfo {
 public:
  PrivateTerminfo() {
    std::ofstream(dir_ / "fixtures.ti") << "hb-teletype|a printing terminal, hc, os, am, cols#72,\n"
                                           "\tbel=^G, cr=\\r, cud1=\\n, ind=\\n,\n";
    std::string command = "tic -x -o " + dir_.path().string() + " " +
                          (dir_ / "fixtures.ti").string() + " >/dev/null 2>&1";
    compiled_ = std::system(command.c_str()) == 0;
  }
  bool compiled() const { return compiled_; }
  std::string setting() const { return "TERMINFO=" + dir_.path().string(); }

 private:
  test_support::TempDir dir_{"hb-terminfo"};
  bool compiled_ = false;
};

// Where the screen cannot be drawn, plain mode takes its place and says why; the session
// runs there in full, Return alone to the closing screen and its key to the end.
TEST(PlainMode, TakesOverWhereTheScreenCannotBeDrawnAndSaysWhy) {
  PrivateTerminfo terminfo;
  ASSERT_TRUE(terminfo.compiled());
  struct Case {
    std::vector<std::string> environment;  // a bare NAME removes it
    bool outputToFile;
    const char* why;
  };
  const Case cases[] = {
      {{"TERM=dumb"}, false, "the terminal type 'dumb' cannot move its cursor"},
      {{"TERM"}, false, "TERM is not set"},
      {{"TERM=vt52"}, false, "the terminal type 'vt52' does not take the ANSI cursor movement"},
      {{"TERM=hb-teletype", terminfo.setting()},
       false,
       "the terminal type 'hb-teletype' is a hard-copy terminal"},
      {{"TERM=xterm-256color"}, true, "standard output is not a terminal"},
  };
  for (const Case& c : cases) {
    HandbookDir handbook;
    std::vector<std::string> environment = {"LC_ALL=C.UTF-8"};
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    std::vector<std::string> argv = {BINARY_DIR "/handbook"};
    if (c.outputToFile) argv = {"/bin/sh", "-c", "exec \"$0\" >out", BINARY_DIR "/handbook"};
    test_support::PtyProgram program(argv, handbook.dir.path().string(), environment);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.awaitIdle()) << c.why;
    program.type("\n\n\n");
    EXPECT_EQ(program.status(), 0) << c.why << "\n" << program.output();
    const std::string shown = c.outputToFile ? readAll(handbook.dir / "out") : program.output();
    EXPECT_NE(program.output().find(std::string("handbook: plain mode, since ") + c.why),
              std::string::npos)
        << program.output();
    EXPECT_EQ(program.output().find('\x1b'), std::string::npos) << c.why;
    for (const char* screen : {"Title page", "General topics", "Closing screen"}) {
      EXPECT_NE(shown.find(screen), std::string::npos) << c.why << ": " << screen << "\n" << shown;
    }
  }
}

// On a terminal, plain mode leaves the terminal's mode as it is: the student types a line
// with the terminal's own editing (here a character typed and erased), and Return sends it.
TEST(PlainMode, OnATerminalLeavesItsLineModeAndItsEditing) {
  struct Case {
    const char* term;
    std::vector<std::string> arguments;
    bool saysWhy;
  };
  const Case cases[] = {{"TERM=dumb", {}, true}, {"TERM=xterm-256color", {"--plain"}, false}};
  for (const Case& c : cases) {
    HandbookDir handbook;
    std::vector<std::string> argv = {BINARY_DIR "/handbook"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    test_support::PtyProgram program(argv, handbook.dir.path().string(),
                                     {c.term, "LC_ALL=C.UTF-8"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.awaitIdle());
    const termios mode = program.mode();
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), tcflag_t{ICANON | ECHO | ISIG}) << c.term;
    EXPECT_NE(mode.c_oflag & OPOST, 0u) << c.term;
    program.type("\n");
    ASSERT_TRUE(program.awaitIdle());
    const char erase = static_cast<char>(mode.c_cc[VERASE]);
    program.type(std::string("9") + erase + "17\n");
    ASSERT_TRUE(program.awaitIdle());
    EXPECT_NE(program.output().find("Topic 17: TUITION AND FEES FOR 1990-91, page 1"),
              std::string::npos)
        << c.term << "\n"
        << program.output();
    program.type(std::string(1, static_cast<char>(mode.c_cc[VEOF])));  // the end of input
    EXPECT_EQ(program.status(), 1) << c.term;
    EXPECT_EQ(program.output().find('\x1b'), std::string::npos) << c.term;
    EXPECT_EQ(program.output().find("plain mode, since") != std::string::npos, c.saysWhy);
  }
}

TEST(PlainMode, TheIdleLimitEndsItAsOnTheScreen) {
  HandbookDir handbook;
  test_support::PtyProgram program({BINARY_DIR "/handbook", "--plain", "--idle-timeout", "1s"},
                                   handbook.dir.path().string(), {"TERM=dumb"});
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.status(), 1);
  EXPECT_NE(program.output().find("no key came for 1 second; the session has ended"),
            std::string::npos)
      << program.output();
}

}  // namespace
