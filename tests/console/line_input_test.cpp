#include "console/line_input.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/scripted_keys.h"

namespace {

using console::characterKey;
using console::extendedKey;
using console::KeyWord;
using console::TextScreen;
namespace scan = console::scan;

constexpr std::string_view menuPrompt = "PRESS <RETURN> ALONE TO QUIT. SELECT";

// Remembers where the cursor stood and whether its mark showed each time a key was awaited.
class WatchedKeys : public console::ScriptedKeys {
 public:
  struct Seen {
    int row, column;
    bool cursorShown;
  };
  WatchedKeys(TextScreen& screen, std::vector<KeyWord> keys) : keyboard(*this, screen, place) {
    for (KeyWord key : keys) push(key);
  }
  const console::Whereabouts place;
  console::Keyboard keyboard;
  std::vector<Seen> seen;

  void show(const TextScreen& screen, const console::Whereabouts&) override {
    seen.push_back({screen.cursorRow(), screen.cursorColumn(), screen.cursorShown()});
  }
};

std::vector<KeyWord> typed(std::string_view text) {
  std::vector<KeyWord> keys;
  for (char c : text) keys.push_back(characterKey(static_cast<std::uint8_t>(c)));
  return keys;
}

std::vector<KeyWord> operator+(std::vector<KeyWord> a, const std::vector<KeyWord>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<KeyWord> enter = typed("\r");
const std::vector<KeyWord> backspace = typed("\b");
const std::vector<KeyWord> escape = typed("\x1b");
const std::vector<KeyWord> cursorLeft = {extendedKey(scan::left)};

// The echo area of a menu prompt at row 2, column 20: row 2 from column 58, then rows 3 to 5.
std::string echoArea(const TextScreen& screen) {
  std::string text = screen.rowCodes(2).substr(57);
  for (int row = 3; row <= 5; ++row) text += screen.rowCodes(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

struct EditCase {
  std::string name;
  std::vector<KeyWord> keys;  // Enter is added at the end
  std::string echo;           // what stays visible after the prompt
  int row, column;            // the cursor when Enter is awaited
  long double value;
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class LineEditing : public testing::TestWithParam<EditCase> {};

TEST_P(LineEditing, EchoesErasesAndConverts) {
  const EditCase& c = GetParam();
  TextScreen screen;
  screen.moveCursor(2, 20);
  WatchedKeys keys(screen, c.keys + enter);

  long double value = console::inputNumber(screen, keys.keyboard, menuPrompt);

  EXPECT_EQ(value, c.value);
  EXPECT_EQ(echoArea(screen), c.echo);
  ASSERT_FALSE(keys.seen.empty());
  EXPECT_EQ(keys.seen.back().row, c.row);
  EXPECT_EQ(keys.seen.back().column, c.column);
  EXPECT_EQ(keys.remaining(), 0u);
}

std::string letters(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditing,
    testing::Values(
        EditCase{"ReturnAlone", {}, "", 2, 58, 0}, EditCase{"Digits", typed("12"), "12", 2, 60, 12},
        EditCase{"TextAfterTheNumber", typed(" 7abc"), " 7abc", 2, 63, 7},
        EditCase{"BackspaceErasesTheLast", typed("123") + backspace, "12", 2, 60, 12},
        EditCase{"CursorLeftErasesTheLast", typed("123") + cursorLeft, "12", 2, 60, 12},
        EditCase{"ErasingOnAnEmptyLine", backspace + cursorLeft + escape, "", 2, 58, 0},
        EditCase{"EscErasesAll", typed("12") + escape, "", 2, 58, 0},
        EditCase{"TypingAfterEsc", typed("12") + escape + typed("3"), "3", 2, 59, 3},
        // The 23rd character fills column 80, the 24th starts row 3.
        EditCase{"WrapAtColumn80", typed(letters(24)), letters(24), 3, 2, 0},
        EditCase{"EraseTheOnlyCharacterOfTheWrappedRow", typed(letters(24)) + backspace,
                 letters(23), 3, 1, 0},
        // Erasing from column 1 goes back to column 80 of the row above.
        EditCase{"EraseBackAcrossTheWrap", typed(letters(24)) + backspace + backspace, letters(22),
                 2, 80, 0},
        EditCase{"EscAcrossTheWrap", typed(letters(30)) + escape, "", 2, 58, 0},
        // The 256th printable key is dropped; Backspace then takes the 255th.
        EditCase{"LineLimit", typed("7" + letters(255)) + backspace, "7" + letters(253), 5, 72, 7},
        EditCase{"IgnoredKeys",
                 typed("1") +
                     std::vector<KeyWord>{extendedKey(scan::f1), extendedKey(scan::home),
                                          extendedKey(scan::del), extendedKey(scan::right),
                                          characterKey(1), characterKey(200), characterKey(127),
                                          characterKey(9), characterKey(10), characterKey(0)} +
                     typed("2"),
                 "12", 2, 60, 12},
        // Real PC key words carry the scan code of ordinary keys too; only the character
        // code counts then (0x0E08 is Backspace, 0x0231 the digit 1, and 0x4BE0 is
        // character 224 although its scan code is that of cursor-left).
        EditCase{"KeyWordsWithScanCodes",
                 typed("5") + std::vector<KeyWord>{0x0231, 0x0E08, 0x0231, 0x4BE0}, "51", 2, 60,
                 51}));

TEST(LineInput, PromptAndEchoTakeTheCurrentAttributeAndCursorMarkShowsOnlyWhileEditing) {
  TextScreen screen;
  screen.moveCursor(2, 20);
  screen.setColours(3, 0);
  WatchedKeys keys(screen, typed("4\r"));

  EXPECT_EQ(console::inputNumber(screen, keys.keyboard, menuPrompt), 4);

  std::string row = screen.rowCodes(2);
  EXPECT_EQ(row.substr(19, 36), menuPrompt);
  EXPECT_EQ(row.substr(55, 3), "? 4");
  EXPECT_EQ(screen.rowAttributes(2).substr(19, 39), std::string(39, '\x03'));
  EXPECT_EQ(screen.cell(2, 59).attribute, 7);  // untouched
  ASSERT_EQ(keys.seen.size(), 2u);
  for (const WatchedKeys::Seen& seen : keys.seen) EXPECT_TRUE(seen.cursorShown);
  EXPECT_FALSE(screen.cursorShown());
  EXPECT_EQ(screen.cursorRow(), 3);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(LineInput, ThePromptWrapsByteByByte) {
  // No fit rule: a prompt that does not fit the rest of the row still starts at the cursor.
  TextScreen screen;
  screen.moveCursor(24, 60);
  WatchedKeys keys(screen, typed("9\r"));

  EXPECT_EQ(console::inputNumber(screen, keys.keyboard, menuPrompt), 9);

  // The prompt wrapped from row 24, scrolling once; Enter scrolled again.
  EXPECT_EQ(screen.rowCodes(22).substr(59), menuPrompt.substr(0, 21));
  EXPECT_EQ(screen.rowCodes(23).substr(0, 18), std::string(menuPrompt.substr(21)) + "? 9");
  EXPECT_EQ(screen.cursorRow(), 24);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(LineInput, EndOfKeysLeavesTheCursorMarkHidden) {
  TextScreen screen;
  WatchedKeys keys(screen, typed("12"));
  EXPECT_THROW(console::inputNumber(screen, keys.keyboard, "N"), console::InputEnded);
  EXPECT_FALSE(screen.cursorShown());
}

}  // namespace
