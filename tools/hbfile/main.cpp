// hbfile: prepares the browser's HBFILE.RND from readable source, writes a file back as
// source, and lints a file against the built-in record map.
//
// Exit status: 0 success, 1 a fault in the input (or a file that cannot be read or
// written, or an output that hbfile must not write, see outputRefusal), 2 a usage error.
//
// `build` checks what it built before writing it, as `check` would: errors mean nothing
// is written and status 1; warnings are reported and the file is written. A summary line
// on standard error always says the check ran; --no-check skips it.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_names.h"
#include "tools/hbfile/file_access.h"
#include "tools/hbfile/record_check.h"
#include "tools/hbfile/screens.h"
#include "tools/hbfile/source_format.h"

namespace {

constexpr int exitOk = 0;
constexpr int exitInput = 1;
constexpr int exitUsage = 2;

struct Invocation {
  std::string input;
  std::optional<std::string> output;
  std::optional<std::string> keys;  // screens: the keys to press
  bool html = false;                // screens: an HTML page instead of text
  bool check = true;                // build: check what was built before writing it
};

struct Command {
  std::string_view name;
  std::string_view arguments;
  std::string_view summary;
  bool outputRequired;  // -o FILE must be given
  bool outputAllowed;   // -o FILE may be given
  bool previewOptions;  // --keys KEYS and --html may be given
  bool checkOption;     // --no-check may be given
  int (*run)(const Invocation&);
};

int failWith(const std::string& message) {
  std::cerr << "hbfile: " << message << '\n';
  return exitInput;
}

// Writes a command's result to -o FILE (all or nothing where it is a regular file), or else
// to standard output.
int writeResult(const Invocation& call, const std::string& text) {
  if (call.output) {
    if (auto problem = hbfile::writeOutput(*call.output, text)) return failWith(*problem);
  } else if (auto problem = hbfile::writeAll(STDOUT_FILENO, text)) {
    return failWith("standard output: " + *problem);
  }
  return exitOk;
}

// "1 error, 2 warnings"
std::string countText(int errors, int warnings) {
  return std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
         std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
}

// What `check` finds in a file's bytes: a line for each finding, under the file's name,
// and their count.
struct CheckOutcome {
  std::string findings;
  std::string counts;
  bool errors = false;
};

CheckOutcome checkBytes(const std::string& name, std::string_view bytes) {
  CheckOutcome outcome;
  int errors = 0;
  int warnings = 0;
  for (const hbfile::Finding& finding : hbfile::checkRecordFile(bytes)) {
    (finding.severity == hbfile::Severity::error ? errors : warnings) += 1;
    outcome.findings += name + ": " + hbfile::describeFinding(finding) + '\n';
  }
  outcome.counts = countText(errors, warnings);
  outcome.errors = errors > 0;
  return outcome;
}

int runBuild(const Invocation& call) {
  hbfile::FileRead source = hbfile::readWholeFile(call.input, hbfile::largestSourceSize);
  if (source.error) return failWith(*source.error);
  hbfile::BuildResult built = hbfile::buildRecordFile(source.bytes);
  if (!built.ok()) {
    for (const hbfile::SourceError& e : built.errors) {
      std::cerr << call.input << ':' << e.line << ':' << e.column << ": " << e.message << '\n';
    }
    std::cerr << call.input << ": no output written\n";
    return exitInput;
  }
  if (call.check) {
    // The check is of what was built, under the name it is to have; it runs before the
    // write, so that a handbook the browser would stumble on never replaces a good one.
    CheckOutcome checked = checkBytes(*call.output, built.bytes);
    std::cerr << checked.findings << *call.output << ": checked as built: " << checked.counts
              << (checked.errors ? "; nothing written\n" : "\n");
    if (checked.errors) return exitInput;
  }
  if (auto problem = hbfile::writeOutput(*call.output, built.bytes)) {
    return failWith(*problem);
  }
  return exitOk;
}

int runDump(const Invocation& call) {
  hbfile::FileRead file = hbfile::readWholeFile(call.input, hbfile::largestFileSize);
  if (file.error) return failWith(*file.error);
  hbfile::DumpResult dumped = hbfile::dumpRecordFile(file.bytes);
  if (dumped.error) return failWith(call.input + ": " + *dumped.error);
  return writeResult(call, dumped.source);
}

int runCheck(const Invocation& call) {
  hbfile::FileRead file = hbfile::readWholeFile(call.input, hbfile::largestFileSize);
  if (file.error) return failWith(*file.error);
  CheckOutcome checked = checkBytes(call.input, file.bytes);
  std::string report = checked.findings + call.input + ": " + checked.counts + '\n';
  if (auto problem = hbfile::writeAll(STDOUT_FILENO, report)) {
    return failWith("standard output: " + *problem);
  }
  return checked.errors ? exitInput : exitOk;
}

int runScreens(const Invocation& call) {
  if (!call.keys) {
    std::cerr << "hbfile: screens needs --keys KEYS\n";
    return exitUsage;
  }
  console::ParsedKeys keys = console::parseKeys(*call.keys);
  if (keys.error) {
    std::cerr << "hbfile: --keys: " << *keys.error << '\n';
    return exitUsage;
  }
  hbfile::PreviewResult preview =
      hbfile::previewScreens(call.input, std::move(keys.keys),
                             call.html ? hbfile::PreviewFormat::html : hbfile::PreviewFormat::text);
  if (preview.error) return failWith(*preview.error);
  return writeResult(call, preview.output);
}

// New commands join here; usage text and argument handling follow from the entry.
constexpr std::array<Command, 4> commands = {{
    {"build", "SOURCE -o HBFILE.RND [--no-check]",
     "prepare a handbook file from its source, and check it", true, true, false, true, runBuild},
    {"dump", "HBFILE.RND [-o SOURCE]", "write a handbook file back as source (to stdout)", false,
     true, false, false, runDump},
    {"check", "HBFILE.RND", "lint a handbook file against the built-in record map", false, false,
     false, false, runCheck},
    {"screens", "HBFILE.RND --keys KEYS [--html] [-o FILE]",
     "show the screens a student sees for the keys (to stdout)", false, true, true, false,
     runScreens},
}};

std::string usageText() {
  std::string text = "usage:\n";
  for (const Command& command : commands) {
    std::string line =
        "  hbfile " + std::string(command.name) + " " + std::string(command.arguments);
    constexpr std::size_t summaryColumn = 40;
    // A long command line puts its summary on the next line, in the same column.
    if (line.size() + 2 > summaryColumn) {
      text += line + '\n';
      line.clear();
    }
    line.resize(summaryColumn, ' ');
    text += line + std::string(command.summary) + '\n';
  }
  text += "  hbfile --help                         show this text\n";
  text += "  hbfile --version                      show the version\n";
  text +=
      "build writes nothing when check finds errors in what it built; warnings are shown\n"
      "  and the file is written; --no-check skips the check\n"
      "-o never names the input file, and never a symbolic link (name the file itself)\n";
  text +=
      "keys for screens: characters type themselves; {Enter} {Esc} {Backspace} {Tab}\n"
      "  {Space} {Left} {Right} {Up} {Down} {Home} {End} {PgUp} {PgDn} {Ins} {Del}\n"
      "  {F1}..{F12} {Ctrl+A}..{Ctrl+Z} name keys; {{ types a brace\n";
  text += "exit status: 0 success, 1 faults in the input, 2 usage errors\n";
  return text;
}

int usageError(const std::string& message) {
  std::cerr << "hbfile: " << message << '\n' << usageText();
  return exitUsage;
}

bool isHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

int dispatch(std::span<char*> arguments) {
  if (arguments.empty()) return usageError("no command given");
  const bool helpWanted =
      std::string_view(arguments[0]) == "help" ||
      std::any_of(arguments.begin(), arguments.end(), [](char* a) { return isHelp(a); });
  if (helpWanted) {
    std::cout << usageText();
    return exitOk;
  }
  if (std::string_view(arguments[0]) == "--version") {
    if (arguments.size() > 1) {
      return usageError("unexpected argument '" + std::string(arguments[1]) + "'");
    }
    std::cout << "hbfile " << HANDBOOK_VERSION << '\n';
    return exitOk;
  }
  std::string_view name = arguments[0];
  auto command = std::find_if(commands.begin(), commands.end(),
                              [&](const Command& c) { return c.name == name; });
  if (command == commands.end()) return usageError("unknown command '" + std::string(name) + "'");

  Invocation call;
  std::vector<std::string> inputs;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (argument == "-o" || argument == "--output")) {
      if (!command->outputAllowed) return usageError(std::string(name) + " takes no -o");
      if (call.output) return usageError("-o given twice");
      if (i + 1 >= arguments.size()) return usageError("-o needs a file name");
      call.output = arguments[++i];
    } else if (!optionsEnded && command->previewOptions && argument == "--keys") {
      if (i + 1 >= arguments.size()) return usageError("--keys needs the keys to press");
      call.keys = arguments[++i];
    } else if (!optionsEnded && command->previewOptions && argument == "--html") {
      call.html = true;
    } else if (!optionsEnded && command->checkOption && argument == "--no-check") {
      call.check = false;
    } else if (!optionsEnded && argument.size() > 1 && argument.front() == '-') {
      return usageError("unknown option '" + std::string(argument) + "'");
    } else {
      inputs.emplace_back(argument);
    }
  }
  if (inputs.size() != 1) {
    return usageError(std::string(name) + " takes one file: hbfile " + std::string(name) + " " +
                      std::string(command->arguments));
  }
  if (command->outputRequired && !call.output) {
    return usageError(std::string(name) + " needs -o FILE");
  }
  if (call.output && call.output->empty()) return usageError("-o needs a file name");
  call.input = inputs.front();
  if (call.output) {
    if (auto refusal = hbfile::outputRefusal(call.input, *call.output)) return failWith(*refusal);
  }
  return command->run(call);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return dispatch(std::span<char*>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
  } catch (const std::exception& failure) {
    // Only running out of memory gets here; still a clean message, not an abort.
    std::cerr << "hbfile: " << failure.what() << '\n';
    return exitInput;
  }
}
