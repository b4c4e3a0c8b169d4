#include "app/options.h"

#include <charconv>

namespace app {

namespace {

constexpr long long longestIdleMinutes = 100000;

constexpr std::string_view usage =
    "Usage: handbook [--file PATH] [--idle-timeout MINUTES]\n"
    "       handbook --help | --version\n"
    "\n"
    "A full-screen browser of the CORVANE LEARNING NETWORK student handbook.\n"
    "It needs a terminal of at least 80x25.\n"
    "\n"
    "Options:\n"
    "  --file PATH             browse the handbook at PATH instead of HBFILE.RND in\n"
    "                          the current directory; a missing file is created empty\n"
    "  --idle-timeout MINUTES  end the session when no key has come for MINUTES\n"
    "                          (or for seconds, written with an s: 90s); off by default\n"
    "  --help                  show this text\n"
    "  --version               show the version\n"
    "\n"
    "Keys:\n"
    "  at a menu     type a topic number and press Return; Backspace or Left erases\n"
    "                a character, Esc the whole line; Return alone (or 0) goes back,\n"
    "                and at the first menu it ends the program\n"
    "  on a page     any key shows the next page\n";

std::string quote(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace

std::string_view usageText() { return usage; }

std::optional<console::Millis> parseIdleLimit(std::string_view text) {
  bool seconds = !text.empty() && text.back() == 's';
  if (seconds) text.remove_suffix(1);
  long long count = 0;
  auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || fault != std::errc{} || end != text.data() + text.size()) return {};
  long long most = seconds ? longestIdleMinutes * 60 : longestIdleMinutes;
  if (count < 1 || count > most) return {};
  return seconds ? console::Millis(count * 1000) : console::Millis(count * 60000);
}

std::string describeDuration(console::Millis duration) {
  long long seconds = duration.count() / 1000;
  bool inMinutes = seconds % 60 == 0;
  long long count = inMinutes ? seconds / 60 : seconds;
  std::string unit = inMinutes ? "minute" : "second";
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

ParsedOptions parseOptions(std::span<const char* const> arguments) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  std::optional<std::string_view> alone;  // --help or --version
  auto fail = [&](std::string message) {
    parsed.error = std::move(message) + " (try 'handbook --help')";
    return parsed;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    std::string_view name = argument.substr(0, argument.find('='));
    std::optional<std::string_view> value;
    if (name.size() < argument.size()) value = argument.substr(name.size() + 1);
    bool takesValue = name == "--file" || name == "--idle-timeout";
    if (takesValue && !value) {
      if (i + 1 >= arguments.size()) return fail("option " + quote(name) + " needs a value");
      value = arguments[++i];
    }
    if (name == "--help" || name == "--version") {
      if (value) return fail("option " + quote(name) + " takes no value");
      if (alone || i > 0) return fail("unexpected argument " + quote(argument));
      alone = name;
      options.action = name == "--help" ? Action::help : Action::version;
    } else if (alone) {
      return fail("unexpected argument " + quote(argument));
    } else if (name == "--file") {
      if (value->empty()) return fail("option '--file' needs a path");
      options.handbookPath = std::string(*value);
    } else if (name == "--idle-timeout") {
      options.idleLimit = parseIdleLimit(*value);
      if (!options.idleLimit) {
        return fail("--idle-timeout: " + quote(*value) +
                    " is not a number of minutes (or of seconds, as in 90s)");
      }
    } else {
      return fail("unexpected argument " + quote(argument));
    }
  }
  return parsed;
}

}  // namespace app
