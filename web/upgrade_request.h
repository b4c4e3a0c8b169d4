#pragma once
// The WebSocket upgrade request as Beast holds it, and as bytes between the server, which
// reads and checks it, and the session's process, which answers it. Included only by the
// two sources that use Beast.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace web {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The request's header as HTTP writes it; and read back, nothing when the bytes are not
// one whole request without a body.
std::string requestBytes(UpgradeRequest request);
std::optional<UpgradeRequest> readRequestBytes(std::string_view bytes);

}  // namespace web
