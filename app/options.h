#pragma once
// The command line of `handbook`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "browser/session.h"
#include "console/front_end.h"
#include "web/http_policy.h"

namespace app {

enum class Action { browse, serve, help, version };

// Where --listen serves: an IP address (127.0.0.1 unless given) and a port (0: any free one).
struct ListenAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  friend bool operator==(const ListenAddress&, const ListenAddress&) = default;
};

// When listening, a session left without a key ends after this, unless --idle-timeout says.
inline constexpr console::Millis defaultServedIdleLimit{30 * 60000};

// The terminal's character set, when it is not the one its locale names.
enum class Charset { utf8, ascii };

struct Options {
  Action action = Action::browse;
  // --file and --idle-timeout. With --listen, no idle limit given means
  // defaultServedIdleLimit. Without --file, HBFILE.RND here, created empty when missing; a
  // handbook named with --file must be there.
  browser::SessionOptions session{.handbookPath = std::string(browser::handbookFileName),
                                  .idleLimit = std::nullopt,
                                  .ifMissing = handbook::IfMissing::create};
  ListenAddress listen;            // with Action::serve
  std::optional<int> maxSessions;  // none: the server's default
  std::vector<std::string> allowedOrigins;
  bool quiet = false;                             // no log line per session
  std::vector<web::AddressRange> trustedProxies;  // whose X-Forwarded-For is believed
  std::optional<ListenAddress> metrics;           // where /metrics is served, if anywhere
  std::optional<Charset> charset;                 // none: as the locale says
  bool plain = false;                             // --plain: plain lines of text, even on a terminal
};

struct ParsedOptions {
  Options options;
  std::optional<std::string> error;  // one line, naming the argument at fault
};

// The arguments after the program's name. --help and --version stand alone.
ParsedOptions parseOptions(std::span<const char* const> arguments);

// An idle limit: whole minutes ("5"), or whole seconds with an s ("90s"); at least one
// second, at most 100000 minutes. Nothing for anything else.
std::optional<console::Millis> parseIdleLimit(std::string_view text);

// A --listen value, [ADDR:]PORT: an IPv4 address, an IPv6 one in brackets, or localhost;
// then a port from 0 to 65535. Nothing for anything else.
std::optional<ListenAddress> parseListenAddress(std::string_view text);

// A --trusted-proxy value: an IPv4 or IPv6 address, or a network of them in CIDR form
// (10.0.0.0/8, fd00::/8). Nothing for anything else.
std::optional<web::AddressRange> parseTrustedProxy(std::string_view text);

// A --charset value: utf-8 (or utf8) or ascii, in lower or upper case.
std::optional<Charset> parseCharset(std::string_view text);

// The limit as a person says it: "5 minutes", "1 minute", "90 seconds".
std::string describeDuration(console::Millis duration);

// The text of --help.
std::string_view usageText();

}  // namespace app
