// The PC's key words, and the key notation that names them.

#include "console/key_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using console::KeyWord;

TEST(KeyWords, AreThePcs) {
  struct Case {
    const char* key;
    KeyWord word;
    KeyWord expected;
  };
  // A key without a character has its scan code in the high byte and 0 in the low one, while Ctrl
  // with a letter is simply 1 to 26. The scan codes have gaps: F10 is 68 but F11 is 133, and Alt+0
  // comes after Alt+9.
  const Case cases[] = {
      {"Enter", console::key::enter, 13},
      {"Shift+Tab", console::key::shiftTab, 15 << 8},
      {"Ctrl+@", console::key::ctrlAt, 3 << 8},
      {"F1", console::functionKey(1), 59 << 8},
      {"F10", console::functionKey(10), 68 << 8},
      {"F11", console::functionKey(11), 133 << 8},
      {"F12", console::functionKey(12), 134 << 8},
      {"Ctrl+A", console::ctrlLetter('a'), 1},
      {"Ctrl+Z", console::ctrlLetter('Z'), 26},
      {"Alt+A", console::altLetter('A'), 30 << 8},
      {"Alt+O", console::altLetter('o'), 24 << 8},
      {"Alt+Z", console::altLetter('z'), 44 << 8},
      {"Alt+1", console::altDigit(1), 120 << 8},
      {"Alt+9", console::altDigit(9), 128 << 8},
      {"Alt+0", console::altDigit(0), 129 << 8},
      {"Alt+=", console::key::altEqual, 131 << 8},
  };
  for (const Case& c : cases) EXPECT_EQ(c.word, c.expected) << c.key;
}

TEST(KeyNotation, Parses) {
  struct Case {
    std::string notation;
    std::deque<KeyWord> keys;
  };
  // Names in braces match in either case, a doubled brace stands for one '{', and other text is
  // UTF-8 that becomes code page 437.
  const std::vector<Case> cases = {
      {"12{Enter}", {'1', '2', 13}},
      {"{esc}{Backspace}{Space} ", {27, 8, ' ', ' '}},
      {"{Left}{F1}{F10}{F12}{PgDn}", {75 << 8, 59 << 8, 68 << 8, 134 << 8, 81 << 8}},
      {"{Ctrl+c}{{", {3, '{'}},
      {"\xc3\xa9", {130}},  // é is CP437 code 130
      {"", {}},
  };
  for (const Case& c : cases) {
    console::ParsedKeys parsed = console::parseKeys(c.notation);
    EXPECT_FALSE(parsed.error) << c.notation;
    EXPECT_EQ(parsed.keys, c.keys) << c.notation;
  }
  // In turn: a brace left open, an unknown name, Ctrl with a digit, and the euro sign, which code
  // page 437 lacks.
  for (std::string bad : {"{Enter", "{Nope}", "{Ctrl+1}", "\xe2\x82\xac"}) {
    EXPECT_TRUE(console::parseKeys(bad).error) << bad;
  }
}

TEST(KeyNotation, NamesWhatItParses) {
  // The round trip adds keys that namedKeys need not hold: the brace that must be doubled, two
  // codes above 127 and a Ctrl letter.
  std::vector<KeyWord> keys = {'{', 'a', 130, 0xB3, console::ctrlLetter('q')};
  for (const console::NamedKey& named : console::namedKeys) keys.push_back(named.key);
  for (KeyWord key : keys) {
    console::ParsedKeys parsed = console::parseKeys(console::keyName(key));
    EXPECT_EQ(parsed.keys, std::deque<KeyWord>{key}) << console::keyName(key);
  }
  // A key without a name of its own is shown by its scan code.
  EXPECT_EQ(console::keyName(console::altLetter('x')), "{scan 45}");
}

}  // namespace
