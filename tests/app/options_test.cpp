// The command line of `handbook`.

#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/server.h"

namespace {

using console::Millis;

// The list holds the arguments alone, without a program name in front, so parse({}) stands for a
// bare command line.
app::ParsedOptions parse(std::vector<const char*> arguments) {
  return app::parseOptions(arguments);
}

TEST(Options, ReadsTheFileAndTheIdleLimitInEitherForm) {
  app::ParsedOptions parsed = parse({"--file", "/srv/hb/handbook.rnd", "--idle-timeout", "90s"});
  // The message after << is evaluated only when the assertion fails, so *parsed.error is not read
  // while the optional is empty.
  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_EQ(parsed.options.action, app::Action::browse);
  EXPECT_EQ(parsed.options.session.handbookPath, "/srv/hb/handbook.rnd");
  EXPECT_EQ(parsed.options.session.idleLimit, Millis{90000});
  EXPECT_EQ(parsed.options.session.ifMissing, handbook::IfMissing::fail);  // it must be there

  // The same two options joined by '=' and in the other order. A bare number counts minutes, so 5
  // becomes 5 * 60000 = 300000 ms, while the 's' suffix above made 90 into 90000 ms.
  parsed = parse({"--idle-timeout=5", "--file=hb.rnd"});
  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_EQ(parsed.options.session.handbookPath, "hb.rnd");
  EXPECT_EQ(parsed.options.session.idleLimit, Millis{5 * 60000});

  // Without --file the default name is used and a missing file may be created; a path the user
  // named must exist already, as the first case checks.
  parsed = parse({});
  EXPECT_EQ(parsed.options.session.handbookPath, "HBFILE.RND");
  EXPECT_FALSE(parsed.options.session.idleLimit);
  EXPECT_EQ(parsed.options.session.ifMissing, handbook::IfMissing::create);
}

TEST(Options, IdleLimits) {
  struct Case {
    const char* text;
    std::optional<Millis> limit;
  };
  // An empty limit means the text was refused. Zero is refused in both units, as are signs,
  // fractions, leading blanks and any suffix but 's'. The largest number of minutes is 100000,
  // which gives 100000 * 60000 = 6000000000 ms: more than 32 bits hold, so the product must be
  // computed in a wider type.
  const Case cases[] = {
      {"1", Millis{60000}},
      {"30", Millis{1800000}},
      {"90s", Millis{90000}},
      {"1s", Millis{1000}},
      {"0", {}},
      {"0s", {}},
      {"-5", {}},
      {"1.5", {}},
      {"5m", {}},
      {"s", {}},
      {"", {}},
      {" 5", {}},
      {"100001", {}},
      {"100000", Millis{6000000000}},
  };
  // The quotes in the message make the empty text and the leading blank visible in a failure.
  for (const Case& c : cases) {
    EXPECT_EQ(app::parseIdleLimit(c.text), c.limit) << "'" << c.text << "'";
  }
  // Whole minutes are told in minutes, with the singular for one; 90000 ms is a minute and a half,
  // so it is told as 90 seconds.
  EXPECT_EQ(app::describeDuration(Millis{60000}), "1 minute");
  EXPECT_EQ(app::describeDuration(Millis{1800000}), "30 minutes");
  EXPECT_EQ(app::describeDuration(Millis{90000}), "90 seconds");
}

TEST(Options, ListenServesWithItsLimits) {
  app::ParsedOptions parsed =
      parse({"--listen", "0.0.0.0:8080", "--max-sessions=20", "--allow-origin",
             "https://handbook.example.org", "--allow-origin=http://10.0.0.2:8080"});
  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_EQ(parsed.options.action, app::Action::serve);
  // The outer parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the comma inside the braces.
  EXPECT_EQ(parsed.options.listen, (app::ListenAddress{"0.0.0.0", 8080}));
  EXPECT_EQ(parsed.options.maxSessions, 20);
  // --allow-origin may be repeated, in either form; the values add up in the order given instead
  // of the last one replacing the others.
  EXPECT_EQ(parsed.options.allowedOrigins,
            (std::vector<std::string>{"https://handbook.example.org", "http://10.0.0.2:8080"}));
  EXPECT_FALSE(parsed.options.session.idleLimit);  // the server's own default applies

  parsed = parse({"--listen=0"});
  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_FALSE(parsed.options.maxSessions);  // the server's own default applies
  EXPECT_TRUE(parsed.options.allowedOrigins.empty());
  EXPECT_FALSE(parsed.options.quiet);
  EXPECT_TRUE(parsed.options.trustedProxies.empty());
  EXPECT_FALSE(parsed.options.metrics);
}

TEST(Options, TheServicesOptions) {
  app::ParsedOptions parsed =
      parse({"--listen", "8080", "--quiet", "--trusted-proxy", "127.0.0.1",
             "--trusted-proxy=10.0.0.0/8", "--trusted-proxy", "::1", "--metrics", "9180"});
  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_TRUE(parsed.options.quiet);
  // The expected ranges come from the same parser the options use, so this checks that the values
  // are collected in order, not how a range is read. Each text must be one the parser accepts,
  // since its result is dereferenced.
  EXPECT_EQ(parsed.options.trustedProxies,
            (std::vector<web::AddressRange>{*web::parseAddressRange("127.0.0.1"),
                                            *web::parseAddressRange("10.0.0.0/8"),
                                            *web::parseAddressRange("::1")}));
  // A bare port for --metrics gets the loopback address, as it does for --listen; serving it on
  // other interfaces takes an explicit address, as in the next case.
  EXPECT_EQ(parsed.options.metrics, (app::ListenAddress{"127.0.0.1", 9180}));
  parsed = parse({"--listen", "0.0.0.0:8080", "--metrics=0.0.0.0:9180"});
  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_EQ(parsed.options.metrics, (app::ListenAddress{"0.0.0.0", 9180}));
  // Free ports are two ports.
  EXPECT_FALSE(parse({"--listen", "0", "--metrics", "0"}).error);
}

// The expected text is built from the constants themselves, so changing a default without the help
// following it fails here.
TEST(Options, TheHelpGivesTheDefaultsTheProgramUses) {
  const std::string_view help = app::usageText();
  EXPECT_NE(help.find("instead of " + std::string(browser::handbookFileName)), std::string::npos);
  EXPECT_NE(
      help.find("at most N sessions at once (" + std::to_string(web::defaultMaxSessions) + ")"),
      std::string::npos);
}

TEST(Options, ListenAddresses) {
  struct Case {
    const char* text;
    std::optional<app::ListenAddress> address;
  };
  const Case cases[] = {
      {"8080", app::ListenAddress{"127.0.0.1", 8080}},
      {"0", app::ListenAddress{"127.0.0.1", 0}},
      {"127.0.0.1:8080", app::ListenAddress{"127.0.0.1", 8080}},
      {"0.0.0.0:65535", app::ListenAddress{"0.0.0.0", 65535}},
      {"localhost:9000", app::ListenAddress{"127.0.0.1", 9000}},
      {"[::1]:8080", app::ListenAddress{"::1", 8080}},
      {"[::]:0", app::ListenAddress{"::", 0}},
      {"", {}},
      {":8080", {}},
      {"127.0.0.1:", {}},
      {"65536", {}},
      {"-1", {}},
      {"80x", {}},
      {"handbook.example.org:80", {}},
      {"1.2.3:80", {}},
      {"::1:8080", {}},
      {"[::1]8080", {}},
      {"[127.0.0.1]:80", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::parseListenAddress(c.text), c.address) << "'" << c.text << "'";
  }
}

TEST(Options, TheCharsetOverridesTheLocaleOnlyWhenGiven) {
  struct Case {
    std::vector<const char*> arguments;
    std::optional<app::Charset> charset;
  };
  // No --charset leaves the optional empty, which is what lets the locale decide; a default of
  // utf8 could not be told from a request for it.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"--charset", "utf-8"}, app::Charset::utf8},
      {{"--charset=UTF-8"}, app::Charset::utf8},
      {{"--charset", "ascii"}, app::Charset::ascii},
      {{"--charset=ascii", "--charset=utf8"}, app::Charset::utf8},  // the last one counts
  };
  for (const Case& c : cases) {
    app::ParsedOptions parsed = parse(c.arguments);
    // An ASSERT leaves the whole test, so a case that fails to parse keeps the later ones from
    // running, while the EXPECT below lets them go on.
    ASSERT_FALSE(parsed.error) << *parsed.error;
    EXPECT_EQ(parsed.options.charset, c.charset) << c.arguments.size();
  }
}

// --plain changes how the browser is run, not what is run: the action stays browse, and the file
// and character set options still combine with it.
TEST(Options, PlainIsAskedForAlone) {
  EXPECT_FALSE(parse({}).options.plain);
  app::ParsedOptions parsed = parse({"--plain", "--file", "hb.rnd", "--charset", "ascii"});
  ASSERT_FALSE(parsed.error) << *parsed.error;
  EXPECT_TRUE(parsed.options.plain);
  EXPECT_EQ(parsed.options.action, app::Action::browse);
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
      {{"--listen", "web"}, "'web' is not [ADDR:]PORT"},
      {{"--listen", "80", "--max-sessions", "0"}, "'0' is not a number from 1 to 100000"},
      {{"--listen", "80", "--max-sessions", "many"}, "'many' is not a number"},
      {{"--listen", "80", "--allow-origin", "evil.example"}, "'evil.example' is not an origin"},
      {{"--listen", "80", "--allow-origin", "https://a.example/page"}, "is not an origin"},
      {{"--max-sessions", "5"}, "'--max-sessions' needs --listen"},
      {{"--allow-origin", "https://a.example", "--file", "x"}, "'--allow-origin' needs --listen"},
      {{"--charset", "latin1"}, "'latin1' is not utf-8 or ascii"},
      {{"--charset"}, "'--charset' needs a value"},
      {{"--quiet"}, "'--quiet' needs --listen"},
      {{"--listen", "80", "--quiet=yes"}, "'--quiet' takes no value"},
      {{"--listen", "80", "--trusted-proxy", "proxy.example"}, "'proxy.example' is not an address"},
      {{"--listen", "80", "--trusted-proxy", "10.0.0.1/8"}, "'10.0.0.1/8' is not an address"},
      {{"--trusted-proxy", "127.0.0.1"}, "'--trusted-proxy' needs --listen"},
      {{"--listen", "80", "--metrics", "metrics"}, "'metrics' is not [ADDR:]PORT"},
      {{"--metrics", "9180"}, "'--metrics' needs --listen"},
      {{"--listen", "8080", "--metrics", "127.0.0.1:8080"}, "a listener of their own"},
      {{"--plain=yes"}, "'--plain' takes no value"},
      {{"--plain", "--listen", "8080"}, "'--plain' cannot be used with --listen"},
      {{"--listen=0", "--plain"}, "'--plain' cannot be used with --listen"},
  };
  for (const Case& c : cases) {
    app::ParsedOptions parsed = parse(c.arguments);
    // This must stop the test, since the next line dereferences the error.
    ASSERT_TRUE(parsed.error) << c.named;
    EXPECT_NE(parsed.error->find(c.named), std::string::npos) << *parsed.error;
  }
}

TEST(Options, HelpAndVersionStandAlone) {
  EXPECT_EQ(parse({"--help"}).options.action, app::Action::help);
  EXPECT_EQ(parse({"--version"}).options.action, app::Action::version);
  std::string_view usage = app::usageText();
  // The options are searched for together with their placeholders, so the help must also show what
  // value each one takes.
  for (const char* option : {"--file PATH", "--idle-timeout MINUTES", "HBFILE.RND",
                             "--listen [ADDR:]PORT", "--max-sessions N", "--allow-origin ORIGIN",
                             "--quiet", "--trusted-proxy ADDR", "--metrics [ADDR:]PORT",
                             "--plain"}) {
    EXPECT_NE(usage.find(option), std::string_view::npos) << option;
  }
}

}  // namespace
