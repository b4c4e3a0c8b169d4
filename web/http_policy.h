#pragma once
// Which requests the server answers, and how: plain functions of the request's fields, so
// they are tested without a socket.

#include <cstddef>
#include <cstdint>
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

// The HTTP connections one client address holds at once (IPv6: one /64), and the most the
// server holds at once from all. Connections that became sessions count in neither.
inline constexpr std::size_t connectionsPerAddress = 64;
inline constexpr std::size_t mostConnections = 2048;

// The connections the server holds at once under a limit of `descriptorLimit` open
// descriptors: at most mostConnections, and always room for the server's own descriptors.
std::size_t connectionLimit(std::uint64_t descriptorLimit);

}  // namespace web
