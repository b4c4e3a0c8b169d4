#pragma once
// The server's counts, and their text in the Prometheus exposition format (version 0.0.4)
// for --metrics. A plain value, carried over a reload as lines of text, so that the
// counters of one server process never go back while its pid stays the same.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "web/channels.h"

namespace web {

// The upper bounds of the session-duration histogram, in seconds: from a glance at the
// title page to the hour beyond the default idle limit of 30 minutes.
inline constexpr std::array<double, 11> kDurationBuckets = {1,   5,   15,   30,   60,  120,
                                                            300, 600, 1200, 1800, 3600};

struct Gauges {
  std::size_t sessionsActive = 0;
  std::size_t httpConnectionsActive = 0;
};

class Metrics {
 public:
  void started() { ++started_; }
  void ended(EndReason reason, double seconds);
  void refused(Refusal reason) { ++refused_[static_cast<std::size_t>(reason)]; }
  void viewed(ViewMenu menu, int entry) { ++views_[{menu, entry}]; }
  void runTimeError(int code) { ++errors_[code]; }

  // The whole exposition, with these gauges and the program's version.
  std::string exposition(const Gauges& gauges, std::string_view version) const;

  // The counts as lines of text, and back; nothing when the text is not such lines.
  std::string save() const;
  static std::optional<Metrics> load(std::string_view text);

  friend bool operator==(const Metrics&, const Metrics&) = default;

 private:
  std::uint64_t started_ = 0;
  std::array<std::uint64_t, endReasonNames.size()> ended_{};
  std::array<std::uint64_t, refusalNames.size()> refused_{};
  std::array<std::uint64_t, kDurationBuckets.size()> buckets_{};  // not cumulative
  std::uint64_t durationCount_ = 0;
  double durationSum_ = 0;
  std::map<std::pair<ViewMenu, int>, std::uint64_t> views_;
  std::map<int, std::uint64_t> errors_;
};

// A label's value as the exposition format writes it: backslash, quote and line feed
// escaped.
std::string labelValue(std::string_view value);

}  // namespace web
