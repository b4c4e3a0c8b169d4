#pragma once
// Which requests the server answers, and how: plain functions of the request's fields, so
// they are tested without a socket.

#include <array>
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

// An IP address as 16 bytes: IPv6 as it is, IPv4 as its IPv4-mapped IPv6 form
// (::ffff:a.b.c.d), so that one comparison serves both.
using IpAddress = std::array<std::uint8_t, 16>;

// An IPv4 address in dotted quads or an IPv6 address as inet_pton reads them; nothing for
// anything else (no brackets, no port, no zone).
std::optional<IpAddress> parseIpAddress(std::string_view text);
// As inet_ntop writes it; an IPv4-mapped address in dotted quads.
std::string formatIpAddress(const IpAddress& address);

// An address with an optional prefix length: 10.0.0.0/8, 2001:db8::/32, or one address
// (127.0.0.1, ::1). The bits past the prefix must be zero, as in a route.
struct AddressRange {
  IpAddress first{};
  int prefix = 128;  // in the 16-byte form: an IPv4 /8 is 104
  bool contains(const IpAddress& address) const;
  friend bool operator==(const AddressRange&, const AddressRange&) = default;
};
std::optional<AddressRange> parseAddressRange(std::string_view text);

// The client behind a chain of trusted proxies. Only a connection from a trusted proxy has
// its X-Forwarded-For read (`forwardedFor`: the fields in order, each a comma-separated
// list). The list is read from the right, where each proxy appended the address it took
// the request from, and the first address that is not itself a trusted proxy is the
// client: the left end is whatever the client chose to write, so it is never believed. An
// entry that is not an address stops the walk at the last proxy passed; the peer alone
// stands when it is not trusted or sent no header.
IpAddress forwardedClient(const IpAddress& peer, const std::vector<std::string_view>& forwardedFor,
                          const std::vector<AddressRange>& trustedProxies);
bool isTrusted(const IpAddress& peer, const std::vector<AddressRange>& trustedProxies);

}  // namespace web
