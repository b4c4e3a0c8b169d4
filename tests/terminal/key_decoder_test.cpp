#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tty::KeyDecoder;
using console::KeyWord;
using console::Millis;

constexpr KeyWord K(unsigned char code) { return console::characterKey(code); }
constexpr KeyWord E(unsigned char scan) { return console::extendedKey(scan); }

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
  auto drain = [&](int at) {
    while (std::optional<KeyWord> key = decoder.next(Millis{at})) keys.push_back(*key);
  };
  for (const Feed& feed : c.feeds) {
    decoder.feed(feed.bytes, Millis{feed.at});
    drain(feed.at);
  }
  drain(c.readAt);
  return keys;
}

const std::vector<Case> kCases = {
    // Plain bytes
    {"printable", {{"aZ 9~"}}, 0, {K('a'), K('Z'), K(' '), K('9'), K('~')}},
    {"enter as CR", {{"\r"}}, 0, {K(13)}},
    {"enter as LF", {{"\n"}}, 0, {K(13)}},
    {"CR LF is one enter", {{"\r\n"}}, 0, {K(13)}},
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
    {"sequence cut by a control", {{"\x1b[1\r"}}, 0, {K(13)}},
};

TEST(KeyDecoder, DecodesTheTable) {
  for (const Case& c : kCases) {
    EXPECT_EQ(decode(c), c.keys) << c.name;
  }
}

TEST(KeyDecoder, HonoursALongerEscDelay) {
  Case esc{"esc", {{"\x1b"}}, 199, {}};
  EXPECT_EQ(decode(esc, Millis{200}), std::vector<KeyWord>{});
  esc.readAt = 200;
  EXPECT_EQ(decode(esc, Millis{200}), std::vector<KeyWord>{K(27)});
  Case alt{"alt", {{"\x1b"}, {"x", 150}}, 150, {}};
  EXPECT_EQ(decode(alt, Millis{200}), std::vector<KeyWord>{E(45)});
}

TEST(KeyDecoder, DeadlineFollowsTheHeldBytes) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.deadline());
  decoder.feed("\x1b", Millis{10});
  EXPECT_FALSE(decoder.next(Millis{10}));
  EXPECT_EQ(decoder.deadline(), Millis{60});
  decoder.feed("[", Millis{30});
  EXPECT_EQ(decoder.deadline(), Millis{80});
  decoder.feed("A", Millis{31});
  EXPECT_EQ(decoder.next(Millis{31}), E(72));
  EXPECT_FALSE(decoder.deadline());
}

TEST(EscDelay, ReadsMillisecondsOrFallsBack) {
  struct Row {
    const char* text;
    int millis;
  };
  const Row rows[] = {
      {nullptr, 50}, {"", 50},   {"0", 0},     {"25", 25},    {"1000", 1000},
      {"abc", 50},   {"-5", 50}, {"12ms", 50}, {"60001", 50}, {"99999999999999999999", 50}};
  for (const Row& row : rows) {
    EXPECT_EQ(tty::escDelayFromText(row.text), Millis{row.millis})
        << (row.text ? row.text : "(none)");
  }
}

}  // namespace
