#include "web/http_policy.h"

#include <algorithm>
#include <cctype>

namespace web {

namespace {

// Scheme and host names are not case-sensitive.
bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string_view> targetPath(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  return target.substr(0, target.find('?'));
}

bool originAllowed(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                   const std::vector<std::string>& allowedOrigins) {
  if (!origin) return true;
  for (const std::string& allowed : allowedOrigins) {
    if (sameLetters(*origin, allowed)) return true;
  }
  if (!host || host->empty()) return false;
  for (std::string_view scheme : {"http://", "https://"}) {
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
  std::uint64_t room = descriptorLimit > 2 * kOwn ? descriptorLimit - kOwn : descriptorLimit / 2;
  return static_cast<std::size_t>(std::min<std::uint64_t>(room, mostConnections));
}

}  // namespace web
