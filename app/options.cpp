/*
 * Turns the command line into an Options value or one line of error text, and holds the help text.
 * parseOptions walks the arguments once from left to right and hands most values to small parsers
 * that answer with nothing when the text is malformed; it turns that nothing into a message naming
 * the option. Checks that join two options wait until the walk is over, so these options may come
 * in either order. A caller must look at the error before the options, because they may be half
 * filled when parsing stops.
 */
#include "app/options.h"

#include <arpa/inet.h>

#include <charconv>

namespace app {

namespace {

// An inclusive bound in minutes. In milliseconds it is 100000 * 60000 = 6000000000, more than 32
// bits hold, so the arithmetic on it stays in long long.
constexpr long long longestIdleMinutes = 100000;
// Inclusive too, and low enough that a count which passed the check fits the int it is cast to.
constexpr long long mostSessions = 100000;

// The defaults are written out by hand here: the 30 minutes must follow defaultServedIdleLimit,
// and the file name must follow browser::handbookFileName, when either changes.
constexpr std::string_view usage =
    "Usage: handbook [--file PATH] [--idle-timeout MINUTES] [--charset utf-8|ascii]\n"
    "                [--plain]\n"
    "       handbook --listen [ADDR:]PORT [--file PATH] [--idle-timeout MINUTES]\n"
    "                [--max-sessions N] [--allow-origin ORIGIN]... [--quiet]\n"
    "                [--trusted-proxy ADDR]... [--metrics [ADDR:]PORT]\n"
    "       handbook --help | --version\n"
    "\n"
    "A full-screen browser of the CORVANE LEARNING NETWORK student handbook.\n"
    "It draws on a terminal of at least 80x24; with --plain, or where no screen can\n"
    "be drawn (a pipe, a file, TERM=dumb), it writes each screen as plain lines of\n"
    "text; with --listen, it serves a web browser.\n"
    "\n"
    "Options:\n"
    "  --file PATH             browse the handbook at PATH instead of HBFILE.RND in\n"
    "                          the current directory (where a missing one is created\n"
    "                          empty); PATH must be there\n"
    "  --idle-timeout MINUTES  end the session when no key has come for MINUTES\n"
    "                          (or for seconds, written with an s: 90s); off by default,\n"
    "                          30 minutes with --listen\n"
    "  --listen [ADDR:]PORT    serve the handbook over HTTP on ADDR (127.0.0.1 unless\n"
    "                          given) and PORT (0: a free one), one session per page\n"
    "  --max-sessions N        with --listen: at most N sessions at once (100)\n"
    "  --allow-origin ORIGIN   with --listen: let pages from ORIGIN open sessions too\n"
    "                          (such as https://handbook.example.org); may be repeated\n"
    "  --quiet                 with --listen: no log line per session on standard error\n"
    "  --trusted-proxy ADDR    with --listen: take the client's address from the\n"
    "                          X-Forwarded-For of connections from ADDR (an address or\n"
    "                          a network, such as 10.0.0.0/8); may be repeated\n"
    "  --metrics [ADDR:]PORT   with --listen: serve Prometheus metrics at /metrics on\n"
    "                          ADDR (127.0.0.1 unless given) and PORT\n"
    "  --charset utf-8|ascii   what the terminal shows, when its locale says otherwise:\n"
    "                          utf-8 draws lines and accents as they are, ascii keeps\n"
    "                          to 7-bit bytes; by default the locale decides\n"
    "  --plain                 write each screen as plain lines of text, for a screen\n"
    "                          reader, a braille display or a file; keys are read a\n"
    "                          line at a time, with the terminal's own line editing\n"
    "  --help                  show this text\n"
    "  --version               show the version\n"
    "\n"
    "Keys:\n"
    "  at a menu     type a topic number and press Return; Backspace or Left erases\n"
    "                a character, Esc the whole line; Return alone (or 0) goes back,\n"
    "                and at the first menu it ends the program\n"
    "  on a page     any key shows the next page\n";

std::string quote(std::string_view text) { return "'" + std::string(text) + "'"; }

// An origin as a browser sends it: a scheme, a host and perhaps a port; no path.
bool isOrigin(std::string_view text) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (text.substr(0, scheme.size()) == scheme) {
      std::string_view host = text.substr(scheme.size());
      return !host.empty() && host.find_first_of("/?# ") == std::string_view::npos;
    }
  }
  return false;
}

}  // namespace

std::string_view usageText() { return usage; }

// Takes the whole text or nothing. "90s" loses its s, reads 90 and gives 90000 ms; "5" gives
// 300000 ms; "s" alone, "5m", "0" and "-1" give nothing.
std::optional<console::Millis> parseIdleLimit(std::string_view text) {
  bool seconds = !text.empty() && text.back() == 's';
  if (seconds) text.remove_suffix(1);
  long long count = 0;
  auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), count);
  // The end pointer must reach the end of the text, since from_chars is content to stop at the
  // first character that is no digit.
  if (text.empty() || fault != std::errc{} || end != text.data() + text.size()) return {};
  // The same longest time in either unit: 100000 minutes or 6000000 seconds.
  long long most = seconds ? longestIdleMinutes * 60 : longestIdleMinutes;
  if (count < 1 || count > most) return {};
  return seconds ? console::Millis(count * 1000) : console::Millis(count * 60000);
}

// Tries the bracketed form first, because an IPv6 address has colons of its own; then a split at
// the last colon; and with no colon the whole text is the port and the host stays 127.0.0.1.
std::optional<ListenAddress> parseListenAddress(std::string_view text) {
  ListenAddress address;
  std::string_view port = text;
  std::size_t colon = text.rfind(':');
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return {};
    // For "[::1]:80" the "]:" is found at 4, so the host is the 3 characters from 1, "::1", and
    // the port starts at 6.
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    in6_addr ignored{};
    // inet_pton serves as a check here; the address is kept as text and the binary form is
    // dropped.
    if (::inet_pton(AF_INET6, address.host.c_str(), &ignored) != 1) return {};
  } else if (colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    in_addr ignored{};
    if (address.host == "localhost") address.host = "127.0.0.1";
    // An empty host, as in ":8080", fails here, and so does an IPv6 address without brackets.
    if (::inet_pton(AF_INET, address.host.c_str(), &ignored) != 1) return {};
  }
  unsigned number = 0;
  auto [end, fault] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The range is checked on the wider unsigned, before the cast to 16 bits: 65536 would otherwise
  // wrap to 0, which asks for any free port.
  if (port.empty() || fault != std::errc{} || end != port.data() + port.size() || number > 65535) {
    return {};
  }
  address.port = static_cast<std::uint16_t>(number);
  return address;
}

std::optional<web::AddressRange> parseTrustedProxy(std::string_view text) {
  return web::parseAddressRange(text);
}

std::optional<Charset> parseCharset(std::string_view text) {
  if (text == "utf-8" || text == "UTF-8" || text == "utf8") return Charset::utf8;
  if (text == "ascii" || text == "ASCII") return Charset::ascii;
  return {};
}

// Whole minutes are told in minutes and the rest in seconds: 120000 ms is "2 minutes", 60000 ms "1
// minute", 90000 ms "90 seconds". A part of a second is dropped.
std::string describeDuration(console::Millis duration) {
  long long seconds = duration.count() / 1000;
  bool inMinutes = seconds % 60 == 0;
  long long count = inMinutes ? seconds / 60 : seconds;
  std::string unit = inMinutes ? "minute" : "second";
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// Stops at the first fault. A repeated option with a single value keeps the last one given, while
// --allow-origin and --trusted-proxy add to their lists.
ParsedOptions parseOptions(std::span<const char* const> arguments) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  // These views point into the argument strings themselves, so they stay good after the loop moves
  // on.
  std::optional<std::string_view> alone;        // --help or --version
  std::optional<std::string_view> servingOnly;  // an option that needs --listen
  auto fail = [&](std::string message) {
    parsed.error = std::move(message) + " (try 'handbook --help')";
    return parsed;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    // Splits at the first '=', so a value may hold more of them: "--file=a=b" names the file
    // "a=b". Without one, the name is the whole argument and the value stays unset.
    std::string_view name = argument.substr(0, argument.find('='));
    std::optional<std::string_view> value;
    if (name.size() < argument.size()) value = argument.substr(name.size() + 1);
    bool takesValue = name == "--file" || name == "--idle-timeout" || name == "--listen" ||
                      name == "--max-sessions" || name == "--allow-origin" || name == "--charset" ||
                      name == "--trusted-proxy" || name == "--metrics";
    // The next argument is taken as it stands, even when it starts with dashes: "--file --plain"
    // names a file "--plain". After this, the branches for these options may read the value
    // without a test.
    if (takesValue && !value) {
      if (i + 1 >= arguments.size()) return fail("option " + quote(name) + " needs a value");
      value = arguments[++i];
    }
    if (name == "--help" || name == "--version") {
      if (value) return fail("option " + quote(name) + " takes no value");
      // Either option must be the first argument, and the branch below refuses whatever follows
      // it.
      if (alone || i > 0) return fail("unexpected argument " + quote(argument));
      alone = name;
      options.action = name == "--help" ? Action::help : Action::version;
    } else if (alone) {
      return fail("unexpected argument " + quote(argument));
    } else if (name == "--quiet") {
      if (value) return fail("option '--quiet' takes no value");
      options.quiet = true;
      // Holds the latest such option; it is judged after the loop, so --listen may still come
      // later.
      servingOnly = name;
    } else if (name == "--file") {
      if (value->empty()) return fail("option '--file' needs a path");
      options.session.handbookPath = std::string(*value);
      // Turns off the creating of a missing handbook, which is the setting for the default file
      // alone.
      options.session.ifMissing = handbook::IfMissing::fail;
    } else if (name == "--idle-timeout") {
      options.session.idleLimit = parseIdleLimit(*value);
      if (!options.session.idleLimit) {
        return fail("--idle-timeout: " + quote(*value) +
                    " is not a number of minutes (or of seconds, as in 90s)");
      }
    } else if (name == "--listen") {
      std::optional<ListenAddress> address = parseListenAddress(*value);
      if (!address) {
        return fail("--listen: " + quote(*value) +
                    " is not [ADDR:]PORT, such as 8080 or 127.0.0.1:8080");
      }
      options.action = Action::serve;
      options.listen = *address;
    } else if (name == "--max-sessions") {
      long long count = 0;
      auto [end, fault] = std::from_chars(value->data(), value->data() + value->size(), count);
      // An empty value needs no test of its own, since from_chars reports a fault when it finds no
      // digits.
      if (fault != std::errc{} || end != value->data() + value->size() || count < 1 ||
          count > mostSessions) {
        return fail("--max-sessions: " + quote(*value) + " is not a number from 1 to " +
                    std::to_string(mostSessions));
      }
      options.maxSessions = static_cast<int>(count);
      servingOnly = name;
    } else if (name == "--allow-origin") {
      if (!isOrigin(*value)) {
        return fail("--allow-origin: " + quote(*value) +
                    " is not an origin such as https://handbook.example.org");
      }
      options.allowedOrigins.emplace_back(*value);
      servingOnly = name;
    } else if (name == "--trusted-proxy") {
      std::optional<web::AddressRange> range = parseTrustedProxy(*value);
      if (!range) {
        return fail("--trusted-proxy: " + quote(*value) +
                    " is not an address or a network such as 127.0.0.1 or 10.0.0.0/8");
      }
      options.trustedProxies.push_back(*range);
      servingOnly = name;
    } else if (name == "--metrics") {
      options.metrics = parseListenAddress(*value);
      if (!options.metrics) {
        return fail("--metrics: " + quote(*value) +
                    " is not [ADDR:]PORT, such as 9180 or 127.0.0.1:9180");
      }
      servingOnly = name;
    } else if (name == "--plain") {
      if (value) return fail("option '--plain' takes no value");
      options.plain = true;
    } else if (name == "--charset") {
      options.charset = parseCharset(*value);
      if (!options.charset) return fail("--charset: " + quote(*value) + " is not utf-8 or ascii");
    } else {
      return fail("unexpected argument " + quote(argument));
    }
  }
  if (servingOnly && options.action != Action::serve) {
    return fail("option " + quote(*servingOnly) + " needs --listen");
  }
  // Port 0 is let through, because two listeners that each ask for a free port are not asking for
  // the same one. The hosts are compared as text.
  if (options.metrics && options.metrics->port != 0 && *options.metrics == options.listen) {
    return fail("--metrics: " + options.metrics->host + ":" +
                std::to_string(options.metrics->port) +
                " is where --listen serves the page; metrics need a listener of their own");
  }
  // The web page draws the screen itself: there is nothing for plain lines to go to.
  if (options.plain && options.action == Action::serve) {
    return fail("option '--plain' cannot be used with --listen");
  }
  return parsed;
}

}  // namespace app
