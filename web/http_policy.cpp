/*
 * Judges a request's target, origin and Host, sets how many connections the server holds, and
 * works out which address counts as the client. Nothing is kept between calls: each answer comes
 * from the arguments alone. Addresses enter through parseIpAddress in one 16-byte form,
 * parseAddressRange builds ranges on that form, and isTrusted tests an address against a list of
 * them. forwardedClient joins these, stepping back from the connection's peer for as long as the
 * addresses it meets are trusted.
 */
#include "web/http_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace web {

namespace {

// Scheme and host names are not case-sensitive.
bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

constexpr std::array<std::uint8_t, 12> kV4Mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Only the first 12 bytes are compared; the last four are the IPv4 address itself.
bool isV4Mapped(const IpAddress& address) {
  return std::equal(kV4Mapped.begin(), kV4Mapped.end(), address.begin());
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string_view> targetPath(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  // Without a '?', find gives npos and substr keeps the whole target. The result is a view into
  // `target`, so it lives no longer than that text.
  return target.substr(0, target.find('?'));
}

bool originAllowed(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                   const std::vector<std::string>& allowedOrigins) {
  if (!origin) return true;
  // The named origins are tried before the Host is looked at, so one of them passes even when the
  // request has no Host.
  for (const std::string& allowed : allowedOrigins) {
    if (sameLetters(*origin, allowed)) return true;
  }
  if (!host || host->empty()) return false;
  for (std::string_view scheme : {"http://", "https://"}) {
    // The length goes first because substr throws when its start is past the end, as it would be
    // for an origin as short as "null".
    if (origin->size() == scheme.size() + host->size() &&
        sameLetters(origin->substr(0, scheme.size()), scheme) &&
        sameLetters(origin->substr(scheme.size()), *host)) {
      return true;
    }
  }
  return false;
}

bool hostFieldsValid(unsigned version, std::size_t hostFields) {
  return hostFields == 1 || (hostFields == 0 && version < 11);
}

std::size_t connectionLimit(std::uint64_t descriptorLimit) {
  // The standard streams, the listener, the loop's own and the signals, with room to spare:
  // running out would cost every client, not just the one too many.
  constexpr std::uint64_t kOwn = 32;
  // Up to 64 descriptors, half go to connections, so the subtraction cannot wrap below zero: 40
  // gives 20, 64 gives 32, 1024 gives 992, and 4096 is cut to mostConnections.
  std::uint64_t room = descriptorLimit > 2 * kOwn ? descriptorLimit - kOwn : descriptorLimit / 2;
  return static_cast<std::size_t>(std::min<std::uint64_t>(room, mostConnections));
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // inet_pton reads up to a terminating null, which a view need not have.
  const std::string copy(text);
  IpAddress address{};
  if (::inet_pton(AF_INET6, copy.c_str(), address.data()) == 1) return address;
  in_addr v4{};
  if (::inet_pton(AF_INET, copy.c_str(), &v4) != 1) return std::nullopt;
  std::copy(kV4Mapped.begin(), kV4Mapped.end(), address.begin());
  std::memcpy(address.data() + kV4Mapped.size(), &v4, sizeof v4);
  return address;
}

std::string formatIpAddress(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (isV4Mapped(address)) {
    ::inet_ntop(AF_INET, address.data() + kV4Mapped.size(), text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
  }
  return text;
}

// Compares byte by byte: prefix 108 (an IPv4 /12) checks 13 whole bytes, then byte 13 under the
// mask 0xf0. Only the address is masked, so `first` must have no bits set past the prefix, which
// parseAddressRange ensures. A prefix of 0 contains every address.
bool AddressRange::contains(const IpAddress& address) const {
  for (int bit = 0; bit < prefix; bit += 8) {
    int bits = std::min(8, prefix - bit);
    auto mask = static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((address[bit / 8] & mask) != first[bit / 8]) return false;
  }
  return true;
}

std::optional<AddressRange> parseAddressRange(std::string_view text) {
  std::size_t slash = text.find('/');
  std::optional<IpAddress> address = parseIpAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  AddressRange range{*address, 128};
  // An IPv4 prefix counts from the IPv4 address; one written in IPv6 from the whole.
  const std::string_view written = text.substr(0, slash);
  const int extra = written.find(':') == std::string_view::npos ? 96 : 0;
  if (slash != std::string_view::npos) {
    std::string_view length = text.substr(slash + 1);
    int bits = -1;
    auto [end, fault] = std::from_chars(length.data(), length.data() + length.size(), bits);
    // from_chars stops at the first character it cannot use, so `end` is checked too: "8x" is
    // refused, as is a slash with nothing after it.
    if (length.empty() || fault != std::errc{} || end != length.data() + length.size() ||
        bits < 0 || bits > 128 - extra) {
      return std::nullopt;
    }
    range.prefix = bits + extra;
  }
  // Host bits set (10.0.0.1/8) are most likely a typing slip: refuse rather than guess.
  AddressRange masked = range;
  for (int bit = range.prefix; bit < 128; ++bit) {
    masked.first[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
  }
  if (masked.first != range.first) return std::nullopt;
  return range;
}

bool isTrusted(const IpAddress& peer, const std::vector<AddressRange>& trustedProxies) {
  return std::any_of(trustedProxies.begin(), trustedProxies.end(),
                     [&](const AddressRange& range) { return range.contains(peer); });
}

// With P and Q trusted, peer P and the list "A, B, Q" give B: Q is passed, B is not trusted and
// ends the walk, and A is never read. When every entry is trusted, the leftmost one is the answer.
IpAddress forwardedClient(const IpAddress& peer, const std::vector<std::string_view>& forwardedFor,
                          const std::vector<AddressRange>& trustedProxies) {
  IpAddress client = peer;
  if (!isTrusted(client, trustedProxies)) return client;
  // Several fields are one list, in their order (RFC 9110, 5.3); walked from its right end.
  for (auto field = forwardedFor.rbegin(); field != forwardedFor.rend(); ++field) {
    std::string_view list = *field;
    while (true) {
      std::size_t comma = list.rfind(',');
      std::string_view entry =
          trimmed(comma == std::string_view::npos ? list : list.substr(comma + 1));
      // Empty entries, as in "A,,B", are passed over and do not end the walk.
      if (!entry.empty()) {
        std::optional<IpAddress> hop = parseIpAddress(entry);
        if (!hop) return client;
        client = *hop;
        if (!isTrusted(client, trustedProxies)) return client;
      }
      if (comma == std::string_view::npos) break;
      list = list.substr(0, comma);
    }
  }
  return client;
}

}  // namespace web
