// The command line of `handbook`.

#include "app/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using console::Millis;

app::ParsedOptions parse(std::vector<const char*> arguments) {
  return app::parseOptions(arguments);
}

TEST(Options, ReadsTheFileAndTheIdleLimitInEitherForm) {
  app::ParsedOptions parsed = parse({"--file", "/srv/hb/handbook.rnd", "--idle-timeout", "90s"});
  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_EQ(parsed.options.action, app::Action::browse);
  EXPECT_EQ(parsed.options.handbookPath, "/srv/hb/handbook.rnd");
  EXPECT_EQ(parsed.options.idleLimit, Millis{90000});

  parsed = parse({"--idle-timeout=5", "--file=hb.rnd"});
  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_EQ(parsed.options.handbookPath, "hb.rnd");
  EXPECT_EQ(parsed.options.idleLimit, Millis{5 * 60000});

  parsed = parse({});
  EXPECT_EQ(parsed.options.handbookPath, "HBFILE.RND");
  EXPECT_FALSE(parsed.options.idleLimit);
}

TEST(Options, IdleLimits) {
  struct Case {
    const char* text;
    std::optional<Millis> limit;
  };
  const Case cases[] = {
      {"1", Millis{60000}},   {"30", Millis{1800000}}, {"90s", Millis{90000}},
      {"1s", Millis{1000}},   {"0", {}},               {"0s", {}},
      {"-5", {}},             {"1.5", {}},             {"5m", {}},
      {"s", {}},              {"", {}},                {" 5", {}},
      {"100001", {}},         {"100000", Millis{6000000000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::parseIdleLimit(c.text), c.limit) << "'" << c.text << "'";
  }
  EXPECT_EQ(app::describeDuration(Millis{60000}), "1 minute");
  EXPECT_EQ(app::describeDuration(Millis{1800000}), "30 minutes");
  EXPECT_EQ(app::describeDuration(Millis{90000}), "90 seconds");
}

TEST(Options, MistakesNameTheArgumentAtFault) {
  struct Case {
    std::vector<const char*> arguments;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{"--frobnicate"}, "'--frobnicate'"},
      {{"HBFILE.RND"}, "'HBFILE.RND'"},
      {{"--help", "extra"}, "'extra'"},
      {{"--version", "--help"}, "'--help'"},
      {{"--file", "x", "--help"}, "'--help'"},
      {{"--file"}, "'--file' needs a value"},
      {{"--file="}, "'--file' needs a path"},
      {{"--idle-timeout", "soon"}, "'soon' is not a number of minutes"},
      {{"--help=now"}, "'--help' takes no value"},
  };
  for (const Case& c : cases) {
    app::ParsedOptions parsed = parse(c.arguments);
    ASSERT_TRUE(parsed.error) << c.named;
    EXPECT_NE(parsed.error->find(c.named), std::string::npos) << *parsed.error;
  }
}

TEST(Options, HelpAndVersionStandAlone) {
  EXPECT_EQ(parse({"--help"}).options.action, app::Action::help);
  EXPECT_EQ(parse({"--version"}).options.action, app::Action::version);
  std::string_view usage = app::usageText();
  for (const char* option : {"--file PATH", "--idle-timeout MINUTES", "HBFILE.RND"}) {
    EXPECT_NE(usage.find(option), std::string_view::npos) << option;
  }
}

}  // namespace
