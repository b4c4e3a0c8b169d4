#pragma once
// The handbook on the web: an HTTP server that serves the page's fixed files and runs each
// WebSocket's session in a child process of its own. The server process itself only
// accepts connections, answers them and starts sessions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/session.h"
#include "web/pages.h"

namespace web {

inline constexpr int defaultMaxSessions = 100;

struct ServerOptions {
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 address to listen on
  std::uint16_t port = 8080;          // 0: a free port
  browser::SessionOptions session;    // each session's handbook and idle limit
  // What the page is told when a session reaches its idle limit.
  std::string idleNotice;
  int maxSessions = defaultMaxSessions;
  std::vector<std::string> allowedOrigins;
  std::string fontDirectory = std::string(defaultFontDirectory);
};

// Opens the handbook (a missing one created empty where options.session says so; its
// sessions never create it), listens, prints the start-up line on standard output, and
// serves until SIGTERM or SIGINT; then ends every session and reaps every child. Returns
// the exit status: 0 after a stop, 1 when it could not start (the reason is on standard
// error).
int serve(const ServerOptions& options);

}  // namespace web
