#pragma once
// The handbook on the web: an HTTP server that serves the page's fixed files and runs each
// WebSocket's session in a process of its own, started by the session spawner
// (web/spawner.h). The server process itself only accepts connections, answers them, hands
// sessions over, and logs and counts them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/session.h"
#include "web/http_policy.h"
#include "web/pages.h"

namespace web {

inline constexpr int defaultMaxSessions = 100;
inline constexpr std::string_view defaultMetricsAddress = "127.0.0.1";

struct ServerOptions {
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 address to listen on
  std::uint16_t port = 8080;          // 0: a free port
  browser::SessionOptions session;    // each session's handbook and idle limit
  // What the page is told when a session reaches its idle limit.
  std::string idleNotice;
  int maxSessions = defaultMaxSessions;
  std::vector<std::string> allowedOrigins;
  std::string fontDirectory = std::string(defaultFontDirectory);
  // No log line per session.
  bool quiet = false;
  // Peers whose X-Forwarded-For names the client.
  std::vector<AddressRange> trustedProxies;
  // Where /metrics is served, on a listener of its own; none: nowhere.
  std::optional<std::string> metricsAddress;
  std::uint16_t metricsPort = 0;
  // The program as it was started, for a reload: its path and its whole argv.
  std::string program;
  std::vector<std::string> arguments;
};

// Opens the handbook (a missing one created empty where options.session says so; its
// sessions never create it), listens, prints the start-up line on standard output, and
// serves until SIGTERM or SIGINT; then ends every session and reaps every child. SIGHUP
// reloads the program (web/reload.h), and then this returns only in the old program when
// the reload failed. Returns the exit status: 0 after a stop, 1 when it could not start
// (the reason is on standard error).
int serve(const ServerOptions& options);

// The check a reload runs in the new program: what serve would check before it listens,
// and a line on standard output saying it can take over. Returns the exit status.
int checkServing(const ServerOptions& options);

}  // namespace web
