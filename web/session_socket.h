#pragma once
// One session on a WebSocket, in the process the spawner started for it.

#include <string>
#include <string_view>

#include "browser/session.h"

namespace web {

struct SessionSettings {
  browser::SessionOptions session;
  std::string idleNotice;  // the close reason the page shows after the idle limit
};

// Answers the upgrade (`request`, as requestBytes of web/upgrade_request.h wrote it) on
// `connection`, runs the browser from its title page to its end, and closes the WebSocket.
// Tells the server on `reports` each topic and program opened and, last, how the session
// ended (Reports of web/channels.h). Returns the exit status: 0 after an orderly end.
int runSocketSession(int connection, std::string_view request, const SessionSettings& settings,
                     int reports);

// Sets up, once, what every session would otherwise set up for itself on first use (the
// HTTP parser's table of field names, which is large, and the frame compressor's tables):
// run in the spawner before it forks any session, so that all of them share it rather
// than each writing a copy.
void prepareSessions();

}  // namespace web
