// Which pages may open a session, and which targets name a path.

#include "web/http_policy.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpPolicy, OriginMustBeThePagesOwnHostOrAllowedByName) {
  struct Case {
    // An absent field and an empty one are different cases: with no Origin the request is allowed,
    // with an empty Origin it is refused.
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

// The path is the target up to its question mark, with nothing resolved or cleaned: dots come back
// as they were sent, so whoever looks the path up must match it exactly. A target that does not
// begin with a slash gives no path.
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

// HTTP/1.1 needs exactly one Host field, HTTP/1.0 may leave it out, and two are refused in both.
TEST(HttpPolicy, OneHostAndOnlyOne) {
  struct Case {
    // Ten times the major version plus the minor: 11 is HTTP/1.1, which the failure message splits
    // again with / 10 and % 10.
    unsigned version;
    std::size_t hostFields;
    bool valid;
  };
  const Case cases[] = {
      {11, 1, true}, {11, 0, false}, {11, 2, false}, {10, 1, true}, {10, 0, true}, {10, 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web::hostFieldsValid(c.version, c.hostFields), c.valid)
        << "HTTP/" << c.version / 10 << "." << c.version % 10 << " with " << c.hostFields;
  }
}

// The server keeps 32 descriptors back: 1024 - 32 = 992 and 2080 - 32 = 2048, up to the cap
// mostConnections. Small limits are halved instead, 16 giving 8, because taking 32 from an
// unsigned 16 or 0 would wrap round to a huge number.
TEST(HttpPolicy, ConnectionsLeaveTheServerItsOwnDescriptors) {
  struct Case {
    std::uint64_t descriptorLimit;
    std::size_t connections;
  };
  const Case cases[] = {
      {1024, 992},                   // a service's default
      {4096, web::mostConnections},  // the unit's
      {1'048'576, web::mostConnections},
      {2080, 2048},
      {64, 32},  // tiny: half for connections
      {16, 8},
      {0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web::connectionLimit(c.descriptorLimit), c.connections) << c.descriptorLimit;
  }
}

TEST(HttpPolicy, AddressRanges) {
  struct Case {
    std::string_view text;
    bool valid;
    std::vector<std::string_view> inside;
    std::vector<std::string_view> outside;
  };
  const Case cases[] = {
      {"127.0.0.1", true, {"127.0.0.1", "::ffff:127.0.0.1"}, {"127.0.0.2", "::1"}},
      {"10.0.0.0/8", true, {"10.0.0.1", "10.255.255.255"}, {"11.0.0.0", "9.255.255.255"}},
      {"192.0.2.128/25", true, {"192.0.2.128", "192.0.2.255"}, {"192.0.2.127"}},
      {"0.0.0.0/0", true, {"1.2.3.4", "255.255.255.255"}, {"::1", "2001:db8::1"}},
      {"::1", true, {"::1"}, {"::2", "127.0.0.1"}},
      {"2001:db8::/32", true, {"2001:db8::1", "2001:db8:ffff::"}, {"2001:db9::"}},
      {"::ffff:10.0.0.0/104", true, {"10.1.2.3"}, {"11.0.0.0"}},
      {"10.0.0.1/8", false, {}, {}},  // host bits set: a slip, not a network
      {"10.0.0.0/33", false, {}, {}},
      {"10.0.0.0/", false, {}, {}},
      {"10.0.0.0/-1", false, {}, {}},
      {"10.0.0", false, {}, {}},
      {"localhost", false, {}, {}},
      {"[::1]", false, {}, {}},
      {"::1/129", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const Case& c : cases) {
    std::optional<web::AddressRange> range = web::parseAddressRange(c.text);
    // This must stop the test on a mismatch, because the loops below dereference the range. Rows
    // that are not valid have empty lists, so for them the loops do nothing.
    ASSERT_EQ(range.has_value(), c.valid) << c.text;
    for (std::string_view address : c.inside) {
      EXPECT_TRUE(range->contains(*web::parseIpAddress(address))) << address << " in " << c.text;
    }
    for (std::string_view address : c.outside) {
      EXPECT_FALSE(range->contains(*web::parseIpAddress(address))) << address << " in " << c.text;
    }
  }
  EXPECT_EQ(web::formatIpAddress(*web::parseIpAddress("::ffff:192.0.2.7")), "192.0.2.7");
  EXPECT_EQ(web::formatIpAddress(*web::parseIpAddress("2001:0db8::0001")), "2001:db8::1");
}

// X-Forwarded-For is read from the right, past the trusted proxies only: its left end is
// whatever the client wrote.
TEST(HttpPolicy, TheClientBehindTrustedProxies) {
  const std::vector<web::AddressRange> trusted = {*web::parseAddressRange("127.0.0.1"),
                                                  *web::parseAddressRange("10.0.0.0/8")};
  struct Case {
    std::string_view peer;
    // One element for each header field, in the order received.
    std::vector<std::string_view> forwardedFor;
    std::string_view client;
  };
  const Case cases[] = {
      {"127.0.0.1", {"192.0.2.7"}, "192.0.2.7"},
      {"127.0.0.1", {"203.0.113.9, 192.0.2.7"}, "192.0.2.7"},  // the left one: the client's say
      {"127.0.0.1", {"192.0.2.7, 10.1.1.1"}, "192.0.2.7"},     // through two proxies
      {"127.0.0.1", {"192.0.2.7", "10.1.1.1"}, "192.0.2.7"},   // two fields are one list
      {"127.0.0.1", {" 192.0.2.7 ,\t10.1.1.1 "}, "192.0.2.7"},
      {"127.0.0.1", {"2001:db8::7"}, "2001:db8::7"},
      {"127.0.0.1", {}, "127.0.0.1"},  // a proxy's own request
      {"127.0.0.1", {""}, "127.0.0.1"},
      {"127.0.0.1", {"10.2.2.2, 10.1.1.1"}, "10.2.2.2"},   // all trusted: the farthest
      {"127.0.0.1", {"192.0.2.7, unknown"}, "127.0.0.1"},  // no address: stop here
      {"127.0.0.1", {"unknown, 10.1.1.1"}, "10.1.1.1"},
      {"127.0.0.1", {"192.0.2.7:4711"}, "127.0.0.1"},
      {"192.0.2.50", {"198.51.100.1"}, "192.0.2.50"},  // not a proxy: ignored
      {"::ffff:127.0.0.1", {"192.0.2.7"}, "192.0.2.7"},
  };
  for (const Case& c : cases) {
    web::IpAddress client =
        web::forwardedClient(*web::parseIpAddress(c.peer), c.forwardedFor, trusted);
    // The message shows the first field only, and asks for empty() before front(), which is
    // undefined on an empty vector.
    EXPECT_EQ(web::formatIpAddress(client), c.client)
        << c.peer << " with " << (c.forwardedFor.empty() ? "" : c.forwardedFor.front());
  }
}

}  // namespace
