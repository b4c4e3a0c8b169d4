#pragma once
// The command line of `handbook`.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/front_end.h"

namespace app {

enum class Action { browse, help, version };

struct Options {
  Action action = Action::browse;
  std::string handbookPath = "HBFILE.RND";
  std::optional<console::Millis> idleLimit;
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

// The limit as a person says it: "5 minutes", "1 minute", "90 seconds".
std::string describeDuration(console::Millis duration);

// The text of --help.
std::string_view usageText();

}  // namespace app
