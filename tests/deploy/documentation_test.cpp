// The manual pages as man shows them, free of formatter warnings and naming every option
// the programs list, with the arguments their --help gives; the rooms tables of hbfile(5)
// and the README held to the record map the browser uses; the README's kiosk lines held to
// the shipped snippet; the web protocol's tables in docs/web.md held to the C++ that defines
// their numbers.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "console/key_word.h"
#include "handbook/record_map.h"
#include "support/tmux_session.h"
#include "web/frame_codec.h"

namespace {

using e2e::quoted;
using e2e::readFile;
using e2e::runCommand;

// BINARY_DIR has to be defined as a string literal, since it is joined to the text beside it at
// compile time.
const std::string manDir = BINARY_DIR "/man/";

// The page's source with the escapes that break up option names taken out.
std::string plainSource(const std::string& page) {
  std::string text = readFile(manDir + page);
  // Font changes go first, then the escaped hyphens: \fB\-\-help\fR becomes \-\-help and then
  // --help, which a plain search can find.
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

class ManualPage : public testing::TestWithParam<std::string> {};

TEST_P(ManualPage, FormatsWithoutWarnings) {
  const std::string path = quoted(manDir + GetParam());
  // -z suppresses the formatted page, so the captured text holds only diagnostics and has to be
  // empty; -t runs the tables through tbl first.
  EXPECT_EQ(runCommand("groff -ww -z -t -man " + path + " 2>&1"), "");
  // The order of the redirections matters: stderr is first tied to the captured output and only
  // then is stdout thrown away. The other way round both would vanish and the check would pass on
  // any page.
  EXPECT_EQ(runCommand("MANWIDTH=80 man --warnings -E UTF-8 -l " + path + " 2>&1 >/dev/null"), "");
}

INSTANTIATE_TEST_SUITE_P(Pages, ManualPage, testing::Values("handbook.1", "hbfile.1", "hbfile.5"),
                         [](const auto& param) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so handbook.1 becomes handbook_1.
                           return std::regex_replace(param.param, std::regex("[^a-z0-9]"), "_");
                         });

struct ProgramPage {
  const char* program;
  const char* page;
};
void PrintTo(const ProgramPage& pair, std::ostream* out) { *out << pair.program; }

// Two tests share these pairs: one looks for the option names in the page's source, the other
// compares options and arguments in the rendered page.
class OptionsDocumented : public testing::TestWithParam<ProgramPage> {};

TEST_P(OptionsDocumented, EveryOptionOfHelpIsOnThePage) {
  const std::string help = runCommand(BINARY_DIR "/" + std::string(GetParam().program) + " --help");
  const std::string page = plainSource(GetParam().page);
  std::set<std::string> options;
  const std::regex option(R"(--[a-z][a-z0-9-]*)");
  // The default-made iterator marks the end of the matches. The iterators point into help, so that
  // string has to outlive the loop.
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
    options.insert(it->str());
  }
  // Without this, a program that failed to start or printed no options would pass, as the loop
  // below would have nothing to check.
  ASSERT_FALSE(options.empty()) << help;
  for (const std::string& name : options) {
    EXPECT_NE(page.find(name), std::string::npos) << name << " is missing from " << GetParam().page;
  }
}

// The page as man shows it, on lines long enough that nothing wraps.
std::string renderedPage(const std::string& page) {
  // Warnings are dropped here because the ManualPage tests already check them.
  return runCommand("MANWIDTH=200 man -E UTF-8 -l " + quoted(manDir + page) + " 2>/dev/null");
}

// Each option written with an argument after it, as "--listen [ADDR:]PORT": the argument a
// placeholder in capitals, brackets and all, or a choice such as utf-8|ascii.
std::set<std::string> optionsWithArguments(std::string text) {
  // The pattern below wants exactly one space between option and argument, while --help and the
  // rendered page may align them with several.
  text = std::regex_replace(text, std::regex("[ \t]+"), " ");  // a justified line's gaps too
  const std::regex written(R"((?:^|[\s\[])(--?[a-z][a-z0-9-]*) (\S+))");
  // The first form takes [ADDR:]PORT as two pieces, a bracketed one and a bare one; the second
  // needs at least one bar. An ordinary lower-case word after an option matches neither, so
  // running prose is not taken for an argument.
  const std::regex argument(R"((\[?[A-Z][A-Z0-9._:]*\]?)+|[a-z0-9-]+(\|[a-z0-9-]+)+)");
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), written), end; it != end; ++it) {
    // The argument ends at a bracket it did not open, or at punctuation after it.
    std::string value = (*it)[2];
    std::size_t length = 0;
    // In "PORT]" the bracket comes at depth 0, so the value is cut to "PORT". In "[ADDR:]PORT" the
    // first bracket raises the depth to 1, the closing one brings it back to 0 and the scan goes
    // on to the end.
    for (int depth = 0; length < value.size(); ++length) {
      if (value[length] == '[') ++depth;
      if (value[length] == ']' && depth-- == 0) break;
    }
    value.resize(length);
    // Repeated, since a sentence may end in several marks: "FILE)," loses the comma and then the
    // bracket.
    while (!value.empty() && std::string_view(".,;)").find(value.back()) != std::string::npos) {
      value.pop_back();
    }
    // The whole value has to match, not just a part of it.
    if (std::regex_match(value, argument)) found.insert((*it)[1].str() + " " + value);
  }
  return found;
}

// The forms are compared both ways: each one in --help has to be on the page, and the page may not
// give a different argument to an option that --help names.
TEST_P(OptionsDocumented, EachOptionTakesTheArgumentsOfHelp) {
  const std::string help = runCommand(BINARY_DIR "/" + std::string(GetParam().program) + " --help");
  const std::set<std::string> helpForms = optionsWithArguments(help);
  const std::set<std::string> pageForms = optionsWithArguments(renderedPage(GetParam().page));
  ASSERT_FALSE(helpForms.empty()) << help;
  for (const std::string& form : helpForms) {
    EXPECT_TRUE(pageForms.contains(form)) << form << " is missing from " << GetParam().page;
  }
  // Wherever the page gives an option that --help names an argument, it is one --help gives.
  std::set<std::string> named;
  // Unlike the pattern for forms, this one also takes options without an argument, so a page that
  // gives such an option an argument is caught.
  const std::regex option(R"((?:^|[\s\[])(--?[a-z][a-z0-9-]*))");
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
    named.insert((*it)[1]);
  }
  for (const std::string& form : pageForms) {
    // The name is the part before the first space. Options that --help does not mention are passed
    // over, as there is nothing to compare them with.
    if (!named.contains(form.substr(0, form.find(' ')))) continue;
    EXPECT_TRUE(helpForms.contains(form))
        << GetParam().page << " writes " << form << ", which --help does not";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, OptionsDocumented,
                         testing::Values(ProgramPage{"handbook", "handbook.1"},
                                         ProgramPage{"hbfile", "hbfile.1"}),
                         [](const auto& param) { return std::string(param.param.program); });

struct RoomsDocument {
  const char* name;
  std::string text;
  // A tab in the manual page's source and a spaced bar in the README, so one test can search both
  // tables.
  const char* separator;  // between the cells of a row
};
void PrintTo(const RoomsDocument& document, std::ostream* out) { *out << document.name; }

class RoomsTable : public testing::TestWithParam<RoomsDocument> {};

// Builds the table row each room should have, with label, first record, last record and number of
// records, and looks for it in the document's text.
TEST_P(RoomsTable, MatchesTheRecordMap) {
  const std::string separator = GetParam().separator;
  for (const handbook::Room& room : handbook::textRooms) {
    const std::string text = room.kind == handbook::TextKind::titlePage ? "title page"
                             : room.kind == handbook::TextKind::generalTopic
                                 ? "topic " + std::to_string(room.number)
                                 : "program " + std::to_string(room.number);
    // The closing separator ends the last number, so a count of 5 is not found in a row that says
    // 57.
    const std::string row = text + separator + std::to_string(room.first) + separator +
                            std::to_string(room.last) + separator + std::to_string(room.records()) +
                            separator;
    EXPECT_NE(GetParam().text.find(row), std::string::npos) << row;
  }
}

// GoogleTest evaluates these values while it registers the tests, so both documents are read
// before the first test runs.
INSTANTIATE_TEST_SUITE_P(Documents, RoomsTable,
                         testing::Values(RoomsDocument{"hbfile_5", plainSource("hbfile.5"), "\t"},
                                         RoomsDocument{"README", readFile(SOURCE_DIR "/README.md"),
                                                       " | "}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ReadmeKiosk, QuotesTheShippedSnippet) {
  const std::string readme = readFile(SOURCE_DIR "/README.md");
  // The inner search finds the sentence and the outer one the first code fence after it. If the
  // sentence is missing, the inner result is npos, the outer search fails as well and the
  // assertion stops the test.
  const std::size_t start = readme.find("```\n", readme.find("handbook-kiosk.conf`; its heart:"));
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = readme.find("```", start + 4);
  std::string snippet = readFile(SOURCE_DIR "/deploy/handbook-kiosk.conf.in");
  // The shipped file is a template, so its placeholders are filled with the paths the README shows
  // before the lines are compared.
  snippet = std::regex_replace(snippet, std::regex("@HANDBOOK_BINARY@"), "/usr/bin/handbook");
  snippet =
      std::regex_replace(snippet, std::regex("@HANDBOOK_FILE@"), "/usr/share/handbook/HBFILE.RND");
  // Adding 4 skips the opening fence and its line break; the length stops just before the closing
  // fence.
  std::istringstream quoted(readme.substr(start + 4, end - start - 4));
  for (std::string line; std::getline(quoted, line);) {
    // Each quoted line must occur in the snippet up to its line end. The README may leave out
    // lines, since neither their order nor their number is compared.
    EXPECT_NE(snippet.find(line + "\n"), std::string::npos) << line;
  }
}

TEST(WebDocument, GivesTheProtocolsNumbers) {
  namespace key = console::key;
  namespace frame = web::frame;
  // The scan code is what remains of a key word once its low byte is shifted out.
  auto scan = [](console::KeyWord word) { return std::to_string(word >> 8); };
  auto list = [](std::initializer_list<std::string> items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
  };
  using std::to_string;
  // Each value of the place's kinds or menus with its number: "0 `titlePage`, 1 `menu`".
  auto names = [](auto last, auto name) {
    std::string text;
    // Counts from 0 up to last, so the enumerators must be numbered without gaps, and last must be
    // the highest one or those after it go unchecked.
    for (int i = 0; i <= static_cast<int>(last); ++i) {
      text += (i == 0 ? "" : ", ") + std::to_string(i) + " `" +
              std::string(name(static_cast<decltype(last)>(i))) + "`";
    }
    return text;
  };
  const std::string kinds = names(console::Whereabouts::Kind::runTimeError, web::kindName);
  const std::string menus = names(console::Whereabouts::Menu::degreePrograms, web::menuName);
  // The numbers come from the constants the program uses, so changing one fails here until the
  // document follows. Some entries are only the beginning of a row or part of a sentence, which is
  // enough for a substring search.
  const std::string rows[] = {
      "| 0 | " + to_string(frame::kind) + ": a frame |",
      "| 0 | " + to_string(frame::deflatedKind) + ": a compressed frame |",
      "| 1 | flags: " + to_string(frame::cleared) + " the grid was cleared, " +
          to_string(frame::scrolled) + " the text window scrolled, " + to_string(frame::bell) +
          " a bell sounded, " + to_string(frame::cursorFollows) +
          " the cursor stands on the cell after the last run, " + to_string(frame::placed) +
          " the place follows |",
      "| bits 0-3 | the kind: " + kinds + " |",
      "| bits 4-5 | the menu: " + menus + " |",
      "| bit 6 | " + to_string(web::place::continues) + ": the reading continues",
      "Up to " + to_string(web::largestKeysMessage) + " bytes a",
      "| Enter, Backspace, Esc, Tab | " +
          list({to_string(key::enter), to_string(key::backspace), to_string(key::escape),
                to_string(key::tab)}) +
          " |",
      "| Shift+Tab | scan " + scan(key::shiftTab) + " |",
      "| Left, Right, Up, Down | scan " +
          list({scan(key::left), scan(key::right), scan(key::up), scan(key::down)}) + " |",
      "| Home, End, Page Up, Page Down, Insert, Delete | scan " +
          list({scan(key::home), scan(key::end), scan(key::pageUp), scan(key::pageDown),
                scan(key::insert), scan(key::del)}) +
          " |",
      "| F1-F10, F11, F12 | scan " + scan(console::functionKey(1)) + "-" +
          list({scan(console::functionKey(10)), scan(console::functionKey(11)),
                scan(console::functionKey(12))}) +
          " |",
      "| Ctrl+A to Ctrl+Z | " + to_string(console::ctrlLetter('a')) + " to " +
          to_string(console::ctrlLetter('z')) + " |",
      "| Alt+letter | the letter's scan code (Alt+A " + scan(console::altLetter('a')) + ", ...) |",
      "| Alt+1 to Alt+9, Alt+0, Alt+-, Alt+= | scan " + scan(console::altDigit(1)) + "-" +
          list({scan(console::altDigit(9)), scan(console::altDigit(0)), scan(key::altMinus),
                scan(key::altEqual)}) +
          " |",
  };
  const std::string document = readFile(SOURCE_DIR "/docs/web.md");
  // Spacing and wording have to match exactly; the message prints the row that was expected.
  for (const std::string& row : rows) EXPECT_NE(document.find(row), std::string::npos) << row;
}

}  // namespace
