// The handbook browser's top-level entry: the command line, the console's start-up, one
// session on the terminal, and the end on every path, with the terminal put back as it
// was found; or one session in plain lines of text, where asked or where no screen can be
// drawn; or, with --listen, the web server and its sessions.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "app/options.h"
#include "browser/session.h"
#include "terminal/plain_terminal.h"
#include "terminal/terminal.h"
#include "web/reload.h"
#include "web/server.h"

namespace {

// Start-up settings that only matter on PC hardware: read, and deliberately left unused.
void readHardwareSettings() {
  [[maybe_unused]] const char* snowCheck = std::getenv("CGASNOWCHK");
  [[maybe_unused]] const char* coprocessor = std::getenv("87");
}

int refuse(const std::string& message) {
  std::fprintf(stderr, "handbook: %s\n", message.c_str());
  return 1;
}

// Only the handbook by default is created when missing: one named with --file must be
// there, so that a typo never shows (or serves to the world) an empty handbook.
bool namedHandbookMissing(const app::Options& options) {
  struct stat info {};
  return options.session.ifMissing == handbook::IfMissing::fail &&
         ::stat(options.session.handbookPath.c_str(), &info) != 0 && errno == ENOENT;
}

std::optional<tty::Charset> chosenCharset(const app::Options& options) {
  if (!options.charset) return std::nullopt;
  return *options.charset == app::Charset::utf8 ? tty::Charset::utf8 : tty::Charset::ascii;
}

constexpr const char* tooBig = "Program too big to fit in memory";

// The exit status of a session that ended so. An orderly end is the only success; a
// run-time error, a lost terminal or an idle limit is not.
int statusOf(console::SessionEnd end, const app::Options& options) {
  if (end == console::SessionEnd::idle) {
    std::fprintf(stderr, "handbook: no key came for %s; the session has ended\n",
                 app::describeDuration(*options.session.idleLimit).c_str());
  }
  return end == console::SessionEnd::orderly ? 0 : 1;
}

// Runs one session on the terminal; returns the exit status, and the signal that ended
// it, if one did.
int browseOnTerminal(const app::Options& options, const tty::TerminalSettings& settings,
                     int& endingSignal) {
  tty::Terminal terminal(STDIN_FILENO, STDOUT_FILENO, settings);
  std::unique_ptr<browser::Session> session(
      new (std::nothrow) browser::Session(terminal, options.session));
  if (!session) {
    terminal.finish();
    tty::writeStartupMessage(STDOUT_FILENO, tooBig);
    return 1;
  }
  console::SessionEnd end = session->run();  // the terminal is restored when it returns
  endingSignal = terminal.pendingSignal();
  return statusOf(end, options);
}

// Runs one session in plain lines of text on standard input and output, whatever they are.
int browsePlain(const app::Options& options) {
  tty::PlainTerminal plain(STDIN_FILENO, STDOUT_FILENO,
                           chosenCharset(options).value_or(tty::localeCharset()),
                           tty::escDelayFromText(std::getenv("ESCDELAY")),
                           tty::InputEncoding::fromCurrentLocale());
  std::unique_ptr<browser::Session> session(
      new (std::nothrow) browser::Session(plain, options.session));
  if (!session) {
    plain.writeLine(tooBig);
    return 1;
  }
  return statusOf(session->run(), options);
}

// Serves sessions on the web until the server is told to stop; or, as a reload's check,
// only checks that it could. `argv` is the program's own, for a reload to run again.
int serveOnWeb(const app::Options& options, int argc, char** argv) {
  web::ServerOptions server;
  server.address = options.listen.host;
  server.port = options.listen.port;
  server.session = options.session;
  server.session.idleLimit = options.session.idleLimit.value_or(app::defaultServedIdleLimit);
  server.idleNotice = "No key came for " + app::describeDuration(*server.session.idleLimit) + ".";
  if (options.maxSessions) server.maxSessions = *options.maxSessions;
  server.allowedOrigins = options.allowedOrigins;
  server.quiet = options.quiet;
  server.trustedProxies = options.trustedProxies;
  if (options.metrics) {
    server.metricsAddress = options.metrics->host;
    server.metricsPort = options.metrics->port;
  }
  server.program = web::programPath(argc > 0 ? argv[0] : nullptr);
  server.arguments.assign(argv, argv + argc);
  if (std::getenv(web::reloadCheckVariable) != nullptr) return web::checkServing(server);
  return web::serve(server);
}

}  // namespace

int main(int argc, char** argv) {
  app::ParsedOptions parsed = app::parseOptions(
      std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
  if (parsed.error) {
    std::fprintf(stderr, "handbook: %s\n", parsed.error->c_str());
    return 2;
  }
  const app::Options& options = parsed.options;
  if (options.action == app::Action::help) {
    std::fwrite(app::usageText().data(), 1, app::usageText().size(), stdout);
    return 0;
  }
  if (options.action == app::Action::version) {
    std::printf("handbook %s\n", HANDBOOK_VERSION);
    return 0;
  }
  if (namedHandbookMissing(options)) {
    return refuse(options.session.handbookPath + ": no such file");
  }
  if (options.action == app::Action::serve) {
    readHardwareSettings();
    return serveOnWeb(options, argc, argv);
  }
  readHardwareSettings();
  // Typed characters come in the locale's encoding, and the terminal's character set is
  // chosen from it. LC_CTYPE alone: numbers keep the C locale's form.
  std::setlocale(LC_CTYPE, "");

  // Where the screen cannot be drawn, plain lines of text instead, and a word on why.
  std::optional<tty::TerminalSettings> settings;
  if (!options.plain) {
    std::string why;
    if (!tty::isTerminal(STDIN_FILENO)) {
      why = "standard input is not a terminal";
    } else if (!tty::isTerminal(STDOUT_FILENO)) {
      why = "standard output is not a terminal";
    } else {
      try {
        settings = tty::TerminalSettings::fromEnvironment(STDOUT_FILENO, chosenCharset(options));
      } catch (const tty::UnusableTerminal& unusable) {
        why = unusable.what();
      }
    }
    if (!settings) std::fprintf(stderr, "handbook: plain mode, since %s\n", why.c_str());
  }

  int status = 1;
  int signal = 0;
  try {
    status = settings ? browseOnTerminal(options, *settings, signal) : browsePlain(options);
  } catch (const std::exception& failure) {
    // The terminal was put back as the exception left its scope.
    return refuse(failure.what());
  }
  // A hang-up is the terminal going away, which ends with status 1 like the end of input;
  // any other ending signal ends the program by that signal, as its sender expects.
  if (signal != 0 && signal != SIGHUP) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return status;
}
