/*
 * Checks how a KeyDecoder turns terminal bytes into PC key words, with time passed in as plain
 * numbers so that nothing sleeps. Tables pair bytes and arrival times with the expected keys;
 * decode() feeds each read, takes the keys ready by then, and asks again at a final time, when a
 * held partial sequence may have outlived its delay. Other tests cover single-byte locales, the
 * deadline for held bytes and the parsing of the delay's text. A random test holds the decoder to
 * one rule: how bytes are split into reads must not change the keys.
 */
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <random>
#include <string>
#include <vector>

#include "support/locales.h"

namespace {

using console::KeyWord;
using console::Millis;
using tty::InputEncoding;
using tty::KeyDecoder;

// K(n) is the character key with code n, E(n) the extended key with scan code n: the digit 9 is
// K('9'), while the tab byte is K(9).
constexpr KeyWord K(unsigned char code) { return console::characterKey(code); }
constexpr KeyWord E(unsigned char scan) { return console::extendedKey(scan); }

// ISO 8859-1: each byte is the code point of the same number.
InputEncoding latin1() {
  InputEncoding input;
  // An absent table means UTF-8, so the optional has to be filled before its entries can be set.
  input.singleByte.emplace();
  for (int byte = 0; byte < 256; ++byte) (*input.singleByte)[byte] = static_cast<char32_t>(byte);
  return input;
}

// Bytes as one read delivers them, at a time in milliseconds.
struct Feed {
  std::string bytes;
  int at = 0;
};

struct Case {
  const char* name;
  std::vector<Feed> feeds;
  int readAt;  // when the remaining keys are asked for
  std::vector<KeyWord> keys;
};

// Keys are taken after every feed (at its time) and once more at readAt.
std::vector<KeyWord> decode(const Case& c, Millis delay = Millis{50}) {
  KeyDecoder decoder(delay);
  std::vector<KeyWord> keys;
  // Loops because one feed may complete several keys. An empty result means that nothing is left,
  // or that the held bytes may still grow into a longer sequence.
  auto drain = [&](int at) {
    while (std::optional<KeyWord> key = decoder.next(Millis{at})) keys.push_back(*key);
  };
  for (const Feed& feed : c.feeds) {
    // Draining before the next feed makes the decoder carry its state across reads. With "\r" then
    // "\n", K(13) is already taken when the LF comes, and the LF must still add no second key.
    decoder.feed(feed.bytes, Millis{feed.at});
    drain(feed.at);
  }
  // With the 50 ms default, an Esc fed at 0 is still held at 49 and comes out as K(27) at 50: the
  // limit itself counts as passed.
  drain(c.readAt);
  return keys;
}

// Some literals are cut in two because a hex escape takes every hex digit after it: \x1b directly
// followed by a would be read as one number. The NUL row builds its string by count, since a
// literal would end at the NUL. In the ESCDELAY row the second byte, at 40, moves the limit to 90,
// so asking at 60 yields nothing. ESC O has to wait for the delay because it may be Alt+O or the
// start of an SS3 sequence.
const std::vector<Case> kCases = {
    // Plain bytes
    {"printable", {{"aZ 9~"}}, 0, {K('a'), K('Z'), K(' '), K('9'), K('~')}},
    {"enter as CR", {{"\r"}}, 0, {K(13)}},
    {"enter as LF", {{"\n"}}, 0, {K(13)}},
    {"CR LF is one enter", {{"\r\n"}}, 0, {K(13)}},
    {"CR LF in two reads is one enter", {{"\r"}, {"\n"}}, 0, {K(13)}},
    {"LF long after CR is an enter of its own", {{"\r"}, {"\n", 100}}, 100, {K(13), K(13)}},
    {"two enters", {{"\r\r"}}, 0, {K(13), K(13)}},
    {"backspace as DEL", {{"\x7f"}}, 0, {K(8)}},
    {"backspace as ctrl-H", {{"\b"}}, 0, {K(8)}},
    {"ctrl letters", {{"\x01\x03\x1a"}}, 0, {K(1), K(3), K(26)}},
    {"tab", {{"\t"}}, 0, {K(9)}},
    {"ctrl-@", {{std::string(1, '\0')}}, 0, {E(3)}},
    // xterm normal and application cursor keys
    {"CSI cursor keys",
     {{"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F"}},
     0,
     {E(72), E(80), E(77), E(75), E(71), E(79)}},
    {"SS3 cursor keys",
     {{"\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF"}},
     0,
     {E(72), E(80), E(77), E(75), E(71), E(79)}},
    {"SS3 F1-F4", {{"\x1bOP\x1bOQ\x1bOR\x1bOS"}}, 0, {E(59), E(60), E(61), E(62)}},
    // CSI n ~ (xterm, rxvt, screen, tmux)
    {"editing keys",
     {{"\x1b[1~\x1b[7~\x1b[4~\x1b[8~\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}},
     0,
     {E(71), E(71), E(79), E(79), E(82), E(83), E(73), E(81)}},
    {"F1-F5 numbered",
     {{"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~"}},
     0,
     {E(59), E(60), E(61), E(62), E(63)}},
    {"F6-F12 numbered",
     {{"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"}},
     0,
     {E(64), E(65), E(66), E(67), E(68), E(133), E(134)}},
    {"linux console F1-F5",
     {{"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"}},
     0,
     {E(59), E(60), E(61), E(62), E(63)}},
    // Modifiers give the plain key
    {"xterm modifiers",
     {{"\x1b[1;5C\x1b[1;2A\x1b[3;5~\x1b[1;5P\x1b[24;2~"}},
     0,
     {E(77), E(72), E(83), E(59), E(134)}},
    {"rxvt modifiers",
     {{"\x1b[5^\x1b[2$\x1b[3@\x1b[a\x1bOd"}},
     0,
     {E(73), E(82), E(83), E(72), E(75)}},
    {"back tab", {{"\x1b[Z"}}, 0, {E(15)}},
    {"application keypad", {{"\x1bOM\x1bOp\x1bOy\x1bOk"}}, 0, {K(13), K('0'), K('9'), K('+')}},
    // Alt combinations: the PC scan code of the key
    {"alt letters",
     {{"\x1bq"},
      {"\x1bQ", 1},
      {"\x1b"
       "a",
       2},
      {"\x1bm", 3},
      {"\x1bz", 4}},
     4,
     {E(16), E(16), E(30), E(50), E(44)}},
    {"alt digits",
     {{"\x1b"
       "1"},
      {"\x1b"
       "9",
       1},
      {"\x1b"
       "0",
       2}},
     2,
     {E(120), E(128), E(129)}},
    {"alt O after the delay", {{"\x1bO"}}, 60, {E(24)}},
    {"alt punctuation swallowed", {{"\x1b.x"}}, 0, {K('x')}},
    {"alt non-ASCII swallowed", {{"\x1b\xc3\xa9x"}}, 0, {K('x')}},
    // Esc and the delay
    {"esc waits for the delay", {{"\x1b"}}, 49, {}},
    {"esc after the delay", {{"\x1b"}}, 50, {K(27)}},
    {"ESCDELAY counts from the last byte", {{"\x1b"}, {"[", 40}}, 60, {}},
    {"esc esc", {{"\x1b\x1b"}}, 60, {K(27), K(27)}},
    {"esc then a late letter", {{"\x1b"}, {"x", 100}}, 100, {K(27), K('x')}},
    {"esc then a late arrow", {{"\x1b"}, {"\x1b[A", 100}}, 100, {K(27), E(72)}},
    {"lone CSI opener dropped", {{"\x1b["}}, 60, {}},
    // Sequences split over reads
    {"CSI split", {{"\x1b"}, {"[", 1}, {"2", 2}, {"4~", 3}}, 3, {E(134)}},
    {"SS3 split", {{"\x1bO"}, {"P", 10}}, 10, {E(59)}},
    {"linux F-key split", {{"\x1b[["}, {"C", 5}}, 5, {E(61)}},
    {"UTF-8 split", {{"\xc3"}, {"\xa9", 5}}, 5, {K(130)}},
    {"keys around a split", {{"a\x1b[1;"}, {"5Db", 5}}, 5, {K('a'), E(75), K('b')}},
    // UTF-8 to code page 437
    {"accented letters", {{"\xc3\xa9\xc3\xbc\xc3\x87"}}, 0, {K(130), K(129), K(128)}},
    {"box drawing and shades", {{"\xe2\x95\x90\xe2\x96\x91"}}, 0, {K(205), K(176)}},
    {"greek and maths", {{"\xce\xb1\xe2\x89\xa5"}}, 0, {K(224), K(242)}},
    {"no code page 437 form",
     {{"\xe2\x82\xac"
       "a\xf0\x9f\x98\x80"
       "b"}},
     0,
     {K('a'), K('b')}},
    {"malformed bytes dropped",
     {{"\xff"
       "a\x80"
       "b\xc3"
       "c"}},
     0,
     {K('a'), K('b'), K('c')}},
    {"overlong form dropped",
     {{"\xc0\xaf"
       "a"}},
     0,
     {K('a')}},
    {"truncated UTF-8 after the delay", {{"\xe2\x95"}}, 60, {}},
    // Unknown sequences are swallowed whole
    {"paste bracket", {{"\x1b[200~x\x1b[201~"}}, 0, {K('x')}},
    {"device report",
     {{"\x1b[?1;2c"
       "y"}},
     0,
     {K('y')}},
    {"unknown number",
     {{"\x1b[99~"
       "z"}},
     0,
     {K('z')}},
    {"unknown SS3",
     {{"\x1bOz"
       "z"}},
     0,
     {K('z')}},
    {"intermediate byte",
     {{"\x1b[1 q"
       "q"}},
     0,
     {K('q')}},
    {"overlong parameters", {{"\x1b[" + std::string(40, '1') + "~w"}}, 0, {K('w')}},
    {"overlong CSI swallowed whole", {{"\x1b[" + std::string(40, ';') + "Aw"}}, 0, {K('w')}},
    {"overlong SS3 swallowed whole", {{"\x1bO" + std::string(40, ';') + "Pw"}}, 0, {K('w')}},
    {"overlong CSI cut by a control", {{"\x1b[" + std::string(40, ';') + "\r"}}, 0, {K(13)}},
    {"sequence cut by a control", {{"\x1b[1\r"}}, 0, {K(13)}},
};

TEST(KeyDecoder, DecodesTheTable) {
  for (const Case& c : kCases) {
    EXPECT_EQ(decode(c), c.keys) << c.name;
  }
}

// The keys as each of these terminals sends them, in its usual settings.
TEST(KeyDecoder, DecodesTheUsualKeysOfEachTerminal) {
  // The terminal's name goes only into failure messages. The decoder is never told which terminal
  // it serves, so one set of rules has to satisfy all rows together: \x1b[H and \x1b[1~ both have
  // to give E(71).
  struct Row {
    const char* terminal;
    std::string bytes;
    KeyWord key;
  };
  const Row rows[] = {
      {"xterm.js", "\x1b[A", E(72)},
      {"xterm.js", "\x1bOD", E(75)},  // application cursor keys
      {"xterm.js", "\x1b[H", E(71)},
      {"xterm.js", "\x1b[F", E(79)},
      {"xterm.js", "\x1b[2~", E(82)},
      {"xterm.js", "\x1b[3~", E(83)},
      {"xterm.js", "\x1b[5~", E(73)},
      {"xterm.js", "\x1b[6~", E(81)},
      {"xterm.js", "\x1bOP", E(59)},
      {"xterm.js", "\x1b[15~", E(63)},
      {"xterm.js", "\x1b[24~", E(134)},
      {"xterm.js", "\x1b[1;2P", E(59)},  // Shift+F1
      {"xterm.js", "\x1b[1;5C", E(77)},  // Ctrl+Right
      {"xterm.js", "\x1b[Z", E(15)},
      {"xterm.js", "\x7f", K(8)},
      {"xterm.js", "\r", K(13)},
      {"xterm.js", "\x1bx", E(45)},
      {"GNU screen", "\x1bOA", E(72)},
      {"GNU screen", "\x1b[1~", E(71)},
      {"GNU screen", "\x1b[4~", E(79)},
      {"GNU screen", "\x1bOS", E(62)},
      {"GNU screen", "\x1b[17~", E(64)},
      {"Linux console", "\x1b[1~", E(71)},
      {"Linux console", "\x1b[4~", E(79)},
      {"Linux console", "\x1b[[A", E(59)},
      {"Linux console", "\x1b[[E", E(63)},
      {"Linux console", "\x1b[17~", E(64)},
      {"Linux console", "\x1b[23~", E(133)},
      {"Linux console", "\x1b[25~", E(61)},  // Shift+F3
      {"Linux console", "\x1b[29~", E(64)},  // Shift+F6
      {"Linux console", "\x1b[34~", E(68)},  // Shift+F10
      {"PuTTY", "\x1b[11~", E(59)},
      {"PuTTY", "\x1b[12~", E(60)},
      {"PuTTY", "\x1b[14~", E(62)},
      {"PuTTY", "\x1b[1~", E(71)},
      {"PuTTY", "\x1b[4~", E(79)},
      {"PuTTY", "\x1bOB", E(80)},    // Ctrl+Down
      {"PuTTY", "\x1b[28~", E(63)},  // Shift+F5
  };
  for (const Row& row : rows) {
    // One feed at 0, read at 0: the key must be ready at once, without help from the delay.
    Case c{row.terminal, {{row.bytes}}, 0, {row.key}};
    EXPECT_EQ(decode(c), c.keys) << row.terminal << " " << testing::PrintToString(row.bytes);
  }
}

TEST(KeyDecoder, ReadsSingleByteCharactersThroughTheirTable) {
  InputEncoding windows1252 = latin1();
  (*windows1252.singleByte)[0x80] = U'\u20ac';  // the euro sign: no code page 437 glyph
  (*windows1252.singleByte)[0x81] = 0;          // no character at all
  KeyDecoder decoder(tty::defaultEscDelay, windows1252);
  // Everything is in one feed, so \x1b and \xe9 form one Alt combination although the keys are
  // asked for at 100; had the delay parted them, K(27) would be in the result.
  decoder.feed("\xe9\xfc\xc7\x80\x81\xb1\x1b\xe9x\xc3\xa9", Millis{0});
  std::vector<KeyWord> keys;
  while (std::optional<KeyWord> key = decoder.next(Millis{100})) keys.push_back(*key);
  // é ü Ç, ±, then Alt+é (no PC key), x, and UTF-8's two bytes read as Ã and ©, which code
  // page 437 lacks.
  EXPECT_EQ(keys, (std::vector<KeyWord>{K(130), K(129), K(128), K(241), K('x')}));
}

TEST(InputEncoding, FollowsTheLocalesCodeset) {
  // setlocale changes the whole process and fromCurrentLocale() reads the setting in force, so
  // each locale must be set before the encoding is taken from it.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_FALSE(InputEncoding::fromCurrentLocale().singleByte);

  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  InputEncoding ascii = InputEncoding::fromCurrentLocale();
  ASSERT_TRUE(ascii.singleByte);
  EXPECT_EQ((*ascii.singleByte)['a'], U'a');
  EXPECT_EQ((*ascii.singleByte)[0xE9], 0u);  // ASCII has no such character

  test_support::Latin1Locale latin1;
  ASSERT_TRUE(latin1.use()) << "localedef could not make " << latin1.name;
  InputEncoding western = InputEncoding::fromCurrentLocale();
  ASSERT_TRUE(western.singleByte);
  KeyDecoder decoder(tty::defaultEscDelay, western);
  // In UTF-8 \xe9 opens a three-byte character and would be held; through the table it is complete
  // by itself, so its key is due at time 0.
  decoder.feed("\xe9", Millis{0});
  EXPECT_EQ(decoder.next(Millis{0}), K(130));
}

TEST(KeyDecoder, HonoursALongerEscDelay) {
  Case esc{"esc", {{"\x1b"}}, 199, {}};
  EXPECT_EQ(decode(esc, Millis{200}), std::vector<KeyWord>{});
  esc.readAt = 200;
  EXPECT_EQ(decode(esc, Millis{200}), std::vector<KeyWord>{K(27)});
  // At 150 the x is still inside the 200 ms, so it joins the held Esc as Alt+X, E(45). Under the
  // 50 ms default the same gap would give K(27) and then K('x').
  Case alt{"alt", {{"\x1b"}, {"x", 150}}, 150, {}};
  EXPECT_EQ(decode(alt, Millis{200}), std::vector<KeyWord>{E(45)});
}

TEST(KeyDecoder, DeadlineFollowsTheHeldBytes) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.deadline());
  decoder.feed("\x1b", Millis{10});
  EXPECT_FALSE(decoder.next(Millis{10}));
  EXPECT_EQ(decoder.deadline(), Millis{60});
  // A further byte of an unfinished sequence restarts the count: 10 + 50 gave 60, and now 30 + 50
  // gives 80. feed() alone moves the deadline, with no next() in between.
  decoder.feed("[", Millis{30});
  EXPECT_EQ(decoder.deadline(), Millis{80});
  decoder.feed("A", Millis{31});
  EXPECT_EQ(decoder.next(Millis{31}), E(72));
  EXPECT_FALSE(decoder.deadline());
}

// Bytes that make keys, parts of keys and noise; strings of them reach every branch.
const std::vector<std::string> kFragments = {
    "\x1b",
    "[",
    "O",
    "1",
    "5",
    ";",
    "~",
    "A",
    "P",
    "$",
    "^",
    "@",
    " ",
    "?",
    "\r",
    "\n",
    "\x7f",
    "\t",
    "a",
    "\xc3",
    "\xa9",
    "\xe2\x95\x90",
    "\xff",
    "\x80",
    std::string(40, ';'),
    std::string(30, '1'),
    "\x1b[",
    "\x1bO",
    "\x1b[[",
    "\x1b[1;5",
    "25~",
    "200~",
    "\x1b\x1b",
};

// Feeds the pieces at one instant, taking keys after each, then lets the delay run out.
std::vector<KeyWord> decodePieces(const std::vector<std::string>& pieces,
                                  const InputEncoding& input) {
  KeyDecoder decoder(tty::defaultEscDelay, input);
  std::vector<KeyWord> keys;
  auto drain = [&](Millis at) {
    while (std::optional<KeyWord> key = decoder.next(at)) keys.push_back(*key);
  };
  for (const std::string& piece : pieces) {
    decoder.feed(piece, Millis{0});
    drain(Millis{0});
  }
  // The last byte came at 0, so this is exactly the limit, and whatever is still held gets
  // resolved: a lone Esc becomes a key, a lone CSI opener is dropped.
  drain(tty::defaultEscDelay);
  return keys;
}

TEST(KeyDecoder, GivesTheSameKeysHoweverTheBytesAreSplit) {
  // The fixed seed repeats the same rounds on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(8);
  for (int round = 0; round < 4000; ++round) {
    // Odd rounds read Latin-1, where a byte such as \xc3 is a character by itself and never waits
    // for a second one.
    const InputEncoding input = round % 2 == 0 ? InputEncoding::utf8() : latin1();
    std::string bytes;
    std::uniform_int_distribution<std::size_t> count(1, 24), pick(0, kFragments.size() - 1);
    for (std::size_t n = count(random); n > 0; --n) bytes += kFragments[pick(random)];
    const std::vector<KeyWord> whole = decodePieces({bytes}, input);
    std::vector<std::string> bytewise;
    // One byte per read meets each sequence and each multi-byte character in every unfinished
    // state.
    for (char byte : bytes) bytewise.emplace_back(1, byte);
    ASSERT_EQ(decodePieces(bytewise, input), whole) << testing::PrintToString(bytes);
    std::vector<std::string> pieces;
    std::uniform_int_distribution<std::size_t> cut(1, 9);
    for (std::size_t at = 0; at < bytes.size();) {
      // The cut is at least 1, so the loop advances, and clamping it to what remains makes the
      // loop end exactly at the size: 12 bytes with cuts of 9 and 7 give pieces of 9 and 3.
      std::size_t length = std::min(cut(random), bytes.size() - at);
      pieces.push_back(bytes.substr(at, length));
      at += length;
    }
    ASSERT_EQ(decodePieces(pieces, input), whole) << testing::PrintToString(bytes);
  }
}

TEST(EscDelay, ReadsMillisecondsOrFallsBack) {
  struct Row {
    const char* text;
    int millis;
  };
  // Bad text falls back to 50 as a whole and is neither clamped nor half read: "12ms" does not
  // give 12, and 60001 does not give some maximum. Zero is a valid delay, not a missing one.
  const Row rows[] = {
      {nullptr, 50}, {"", 50},   {"0", 0},     {"25", 25},    {"1000", 1000},
      {"abc", 50},   {"-5", 50}, {"12ms", 50}, {"60001", 50}, {"99999999999999999999", 50}};
  for (const Row& row : rows) {
    // A null text is replaced in the message because streaming a null const char* is undefined.
    EXPECT_EQ(tty::escDelayFromText(row.text), Millis{row.millis})
        << (row.text ? row.text : "(none)");
  }
}

}  // namespace
