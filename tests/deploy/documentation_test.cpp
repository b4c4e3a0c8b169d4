// The manual pages as man shows them: free of formatter warnings, naming every option
// the programs list, and with the rooms table of the record map the browser uses.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "handbook/record_map.h"
#include "support/tmux_session.h"

namespace {

using e2e::quoted;
using e2e::readFile;
using e2e::runCommand;

const std::string manDir = BINARY_DIR "/man/";

// The page's source with the escapes that break up option names taken out.
std::string plainSource(const std::string& page) {
  std::string text = readFile(manDir + page);
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

class ManualPage : public testing::TestWithParam<std::string> {};

TEST_P(ManualPage, FormatsWithoutWarnings) {
  const std::string path = quoted(manDir + GetParam());
  EXPECT_EQ(runCommand("groff -ww -z -t -man " + path + " 2>&1"), "");
  EXPECT_EQ(runCommand("MANWIDTH=80 man --warnings -E UTF-8 -l " + path + " 2>&1 >/dev/null"), "");
}

INSTANTIATE_TEST_SUITE_P(Pages, ManualPage, testing::Values("handbook.1", "hbfile.1", "hbfile.5"),
                         [](const auto& param) {
                           return std::regex_replace(param.param, std::regex("[^a-z0-9]"), "_");
                         });

struct ProgramPage {
  const char* program;
  const char* page;
};
void PrintTo(const ProgramPage& pair, std::ostream* out) { *out << pair.program; }

class OptionsDocumented : public testing::TestWithParam<ProgramPage> {};

TEST_P(OptionsDocumented, EveryOptionOfHelpIsOnThePage) {
  const std::string help = runCommand(BINARY_DIR "/" + std::string(GetParam().program) + " --help");
  const std::string page = plainSource(GetParam().page);
  std::set<std::string> options;
  const std::regex option(R"(--[a-z][a-z0-9-]*)");
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
    options.insert(it->str());
  }
  ASSERT_FALSE(options.empty()) << help;
  for (const std::string& name : options) {
    EXPECT_NE(page.find(name), std::string::npos) << name << " is missing from " << GetParam().page;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, OptionsDocumented,
                         testing::Values(ProgramPage{"handbook", "handbook.1"},
                                         ProgramPage{"hbfile", "hbfile.1"}),
                         [](const auto& param) { return std::string(param.param.program); });

// Each text's room runs from its first record to the record before the next text starts.
TEST(RoomsTable, MatchesTheRecordMap) {
  struct Text {
    std::string name;
    int first;
  };
  std::vector<Text> texts;
  for (std::size_t i = 0; i < handbook::generalTopicMap.size(); ++i) {
    texts.push_back({"topic " + std::to_string(i + 1),
                     handbook::firstRecordOf(handbook::generalTopicMap[i])});
  }
  for (std::size_t i = 0; i < handbook::degreeProgramMap.size(); ++i) {
    texts.push_back({"program " + std::to_string(i + 1),
                     handbook::firstRecordOf(handbook::degreeProgramMap[i])});
  }
  std::sort(texts.begin(), texts.end(), [](auto& a, auto& b) { return a.first < b.first; });
  const std::string page = plainSource("hbfile.5");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    int last = i + 1 < texts.size() ? texts[i + 1].first - 1 : handbook::lastRecordNumber;
    std::string row = texts[i].name + "\t" + std::to_string(texts[i].first) + "\t" +
                      std::to_string(last) + "\t" + std::to_string(last - texts[i].first + 1) + "\t";
    EXPECT_NE(page.find("\n" + row), std::string::npos) << row;
  }
}

}  // namespace
