// Which pages may open a session, and which targets name a path.

#include "web/http_policy.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpPolicy, OriginMustBeThePagesOwnHostOrAllowedByName) {
  struct Case {
    std::optional<std::string_view> origin;
    std::optional<std::string_view> host;
    bool allowed;
  };
  const std::vector<std::string> allowedOrigins = {"https://handbook.example.org"};
  const Case cases[] = {
      {std::nullopt, "127.0.0.1:8080", true},  // no browser
      {std::nullopt, std::nullopt, true},
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"https://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"HTTP://Handbook.Example.ORG", "handbook.example.org", true},
      {"https://handbook.example.org", "10.0.0.5:8080", true},  // behind a proxy, by name
      {"http://localhost:8080", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
      {"http://127.0.0.1", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080.evil.example", "127.0.0.1:8080", false},
      {"ws://127.0.0.1:8080", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080/", "127.0.0.1:8080", false},
      {"null", "127.0.0.1:8080", false},
      {"", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080", std::nullopt, false},
      {"http://", "", false},
      {"https://handbook.example.org.evil", "127.0.0.1:8080", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web::originAllowed(c.origin, c.host, allowedOrigins), c.allowed)
        << c.origin.value_or("(none)") << " for " << c.host.value_or("(no host)");
  }
}

TEST(HttpPolicy, TargetPaths) {
  struct Case {
    std::string_view target;
    std::optional<std::string_view> path;
  };
  const Case cases[] = {
      {"/", "/"},
      {"/screen.js?v=2", "/screen.js"},
      {"/session", "/session"},
      {"/../etc/passwd", "/../etc/passwd"},  // served nowhere: no file has that path
      {"", std::nullopt},
      {"*", std::nullopt},
      {"http://127.0.0.1:8080/", std::nullopt},
      {"screen.js", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(web::targetPath(c.target), c.path) << c.target;
}

TEST(HttpPolicy, OneHostAndOnlyOne) {
  struct Case {
    unsigned version;
    std::size_t hostFields;
    bool valid;
  };
  const Case cases[] = {
      {11, 1, true}, {11, 0, false}, {11, 2, false},
      {10, 1, true}, {10, 0, true},  {10, 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web::hostFieldsValid(c.version, c.hostFields), c.valid)
        << "HTTP/" << c.version / 10 << "." << c.version % 10 << " with " << c.hostFields;
  }
}

TEST(HttpPolicy, ConnectionsLeaveTheServerItsOwnDescriptors) {
  struct Case {
    std::uint64_t descriptorLimit;
    std::size_t connections;
  };
  const Case cases[] = {
      {1024, 992},                         // a service's default
      {4096, web::mostConnections},        // the unit's
      {1'048'576, web::mostConnections},
      {2080, 2048},
      {64, 32},                            // tiny: half for connections
      {16, 8},
      {0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web::connectionLimit(c.descriptorLimit), c.connections) << c.descriptorLimit;
  }
}

}  // namespace
