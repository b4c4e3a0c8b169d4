/*
 * Checks how the terminal lookup classifies terminal types and what it keeps of an alternate
 * character set. The first test compiles an extra entry with tic, points TERMINFO at it, and
 * compares the lookup's answers with a table. The second passes capability strings in directly, so
 * it needs no compiled entry.
 */
#include "terminal/terminfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace {

// Terminal types terminfo does not ship, compiled into a private database for the test.
class PrivateTerminfo {
 public:
  PrivateTerminfo() {
    // The unnamed stream is destroyed at the semicolon, and so flushed and closed; otherwise tic
    // could read an unfinished file.
    std::ofstream(dir_ / "fixtures.ti") << "hb-teletype|a printing terminal, hc, os, am, cols#72,\n"
                                           "\tbel=^G, cr=\\r, cud1=\\n, ind=\\n,\n";
    std::string command =
        "tic -x -o " + dir_.path().string() + " " + (dir_ / "fixtures.ti").string() + " 2>&1";
    compiled_ = std::system(command.c_str()) == 0;
    const char* previous = std::getenv("TERMINFO");
    // Copied now because a later setenv may invalidate the pointer getenv returned. An empty
    // optional records that the variable was unset, which differs from set to nothing.
    if (previous != nullptr) previous_ = previous;
    ::setenv("TERMINFO", dir_.path().c_str(), 1);
  }
  // Runs before dir_ is destroyed, so TERMINFO stops naming the directory first.
  ~PrivateTerminfo() {
    if (previous_) {
      ::setenv("TERMINFO", previous_->c_str(), 1);
    } else {
      ::unsetenv("TERMINFO");
    }
  }
  bool compiled() const { return compiled_; }

 private:
  test_support::TempDir dir_{"hb-terminfo"};
  std::optional<std::string> previous_;
  bool compiled_ = false;
};

TEST(Terminfo, RefusesWhatCannotShowAScreenAndKnowsTheRest) {
  PrivateTerminfo fixtures;
  ASSERT_TRUE(fixtures.compiled());
  struct Case {
    const char* term;  // nullptr: unset
    bool known;
    const char* refusal;  // a piece of the reason; nullptr: usable
    int colours;
    bool bce;
    bool lineDrawing;
  };
  const Case cases[] = {
      {"xterm-256color", true, nullptr, 256, true, true},
      {"linux", true, nullptr, 8, true, true},
      {"screen", true, nullptr, 8, false, true},  // no back-colour erase
      {"vt100", true, nullptr, 8, false, true},
      // Missing from the database, as xterm-kitty often is on a server: the safe choices.
      {"hb-no-such-terminal", false, nullptr, 8, false, false},
      {"dumb", true, "cannot move its cursor", 8, false, false},
      {"vt52", true, "does not take the ANSI cursor movement", 8, false, false},
      {"hb-teletype", true, "is a hard-copy terminal", 8, false, false},
      {"", false, "TERM is not set", 8, false, false},
      {nullptr, false, "TERM is not set", 8, false, false},
  };
  for (const Case& c : cases) {
    std::string name = c.term ? c.term : "(unset)";
    tty::TerminalType type = tty::lookUpTerminal(c.term, -1);
    EXPECT_EQ(type.known, c.known) << name;
    if (c.refusal) {
      // ASSERT rather than EXPECT, since the next lines dereference the optional.
      ASSERT_TRUE(type.unusable) << name;
      EXPECT_NE(type.unusable->find(c.refusal), std::string::npos) << *type.unusable;
      EXPECT_EQ(type.unusable->find('\n'), std::string::npos) << "one line";
      // A refused row ends here: its colour, erase and line-drawing columns are not compared.
      continue;
    }
    EXPECT_FALSE(type.unusable) << name << ": " << type.unusable.value_or("");
    EXPECT_EQ(type.capabilities.colours, c.colours) << name;
    EXPECT_EQ(type.capabilities.backColourErase, c.bce) << name;
    EXPECT_EQ(type.capabilities.alternate.has('q'), c.lineDrawing) << name;
  }
}

TEST(Terminfo, KeepsOnlyA7BitAlternateCharacterSet) {
  struct Case {
    const char* name;
    const char* enter;
    const char* leave;
    const char* acsc;
    std::string usable;  // the graphic characters it keeps
  };
  // The fourth column lists pairs, a graphic character and then the byte that draws it: in qqxx
  // both stand for themselves, while 0xC4 after q has its top bit set.
  const Case cases[] = {
      {"xterm", "\x1b(0", "\x1b(B", "qqxxllkk", "qxlk"},
      // terminfo's "ansi" maps to code page 437 bytes: no use in a 7-bit form.
      {"ansi", "\x1b[11m", "\x1b[10m", "q\xc4x\xb3l\xda", ""},
      {"8-bit switch", "\x8e", "\x8f", "qqxx", ""},
      {"no switch", "", "", "qqxx", ""},
  };
  for (const Case& c : cases) {
    tty::AlternateCharset set = tty::alternateCharset(c.enter, c.leave, "", c.acsc);
    std::string kept;
    // The probing order decides the order of kept, so expected strings must follow q, x, l, k.
    for (char graphic : std::string("qxlk")) {
      if (set.has(graphic)) kept += graphic;
    }
    EXPECT_EQ(kept, c.usable) << c.name;
  }
}

}  // namespace
