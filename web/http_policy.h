#pragma once
// Which requests the server answers, and how: plain functions of the request's fields, so
// they are tested without a socket.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// The WebSocket's path: fixed, and the same for every session.
inline constexpr std::string_view sessionPath = "/session";

// The path of a request target: the target up to its query. Targets that are not a plain
// absolute path (an absolute URL, "*", an empty one) give nothing.
std::optional<std::string_view> targetPath(std::string_view target);

// A WebSocket is allowed from a page whose origin is exactly http:// or https:// and the
// request's Host (so another port, or localhost for 127.0.0.1, is another origin), or from
// one of the origins allowed by name. Without an Origin the request comes from no browser,
// and is allowed.
bool originAllowed(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                   const std::vector<std::string>& allowedOrigins);

// A request names its host at most once, and an HTTP/1.1 request names it (`version` as
// Beast has it: 11 for HTTP/1.1).
bool hostFieldsValid(unsigned version, std::size_t hostFields);

}  // namespace web
