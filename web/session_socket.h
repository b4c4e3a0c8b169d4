#pragma once
// One session on a WebSocket, in the child process the server started for it. Included
// only by the two sources that use Beast.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>

#include "browser/session.h"

namespace web {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

struct SessionSettings {
  browser::SessionOptions session;
  std::string idleNotice;  // the close reason the page shows after the idle limit
};

// Answers the upgrade on `connection`, runs the browser from its title page to its end,
// and closes the WebSocket. Returns the exit status: 0 after an orderly end.
int runSocketSession(int connection, const UpgradeRequest& request,
                     const SessionSettings& settings);

}  // namespace web
