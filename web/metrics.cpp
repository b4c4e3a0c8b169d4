/*
 * Counts what happens to sessions and turns the counts into two texts: the exposition that
 * Prometheus reads, and the lines that carry them over a reload. Events add to the members of
 * Metrics; exposition() writes them out through Exposition, together with gauges the caller
 * supplies, since Metrics holds no current values. save() and load() are a pair: what one writes
 * the other must accept, word for word, so a change to a line's form belongs in both. Both texts
 * take the names of reasons and menus from the same tables, whose order has to follow the enums.
 */
#include "web/metrics.h"

#include <cstdio>
#include <vector>

#include "web/state_text.h"

namespace web {

namespace {

// Numbers as Prometheus reads them: the shortest form that reads back the same.
std::string number(double value) {
  // The shortest form of a double takes at most 24 characters, so 32 hold any value. save() uses
  // this for the sum of durations too, which therefore loses no precision over a reload.
  char text[32];
  auto [end, fault] = std::to_chars(text, text + sizeof text, value);
  return fault == std::errc{} ? std::string(text, end) : "NaN";
}

// Gathers the exposition in one string. Call family() once before the samples of that name, so
// that its HELP and TYPE lines head them. done() moves the text out, so it comes last.
class Exposition {
 public:
  void family(std::string_view name, std::string_view type, std::string_view help) {
    out_ += "# HELP ";
    out_.append(name).append(" ").append(help).append("\n# TYPE ");
    out_.append(name).append(" ").append(type).append("\n");
  }
  void sample(std::string_view name,
              const std::vector<std::pair<std::string_view, std::string>>& labels,
              std::string_view value) {
    out_.append(name);
    if (!labels.empty()) {
      out_ += '{';
      for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) out_ += ',';
        // Only the value is escaped; the metric and label names are written as given. One label
        // gives, for example, name{reason="quit"}.
        out_.append(labels[i].first).append("=\"").append(labelValue(labels[i].second)) += '"';
      }
      out_ += '}';
    }
    out_.append(" ").append(value) += '\n';
  }
  void sample(std::string_view name, std::uint64_t value) {
    sample(name, {}, std::to_string(value));
  }
  std::string done() { return std::move(out_); }

 private:
  std::string out_;
};

// Turns a word back into its enum value by its place in the table, so the entry at index i must
// name the enumerator whose value is i.
template <typename Enum, std::size_t N>
std::optional<Enum> named(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// The words of a line, one at a time.
class Words {
 public:
  explicit Words(std::string_view line) : line_(line) {}
  // Gives an empty word once the line is used up, which load() relies on to notice both missing
  // and surplus words. The space after a word stays in line_ until the next call skips it.
  std::string_view next() {
    while (!line_.empty() && line_.front() == ' ') line_.remove_prefix(1);
    std::string_view word = line_.substr(0, line_.find(' '));
    line_.remove_prefix(word.size());
    return word;
  }
  template <typename T>
  bool number(T& value) {
    return numberOf(next(), value);
  }

 private:
  std::string_view line_;
};

}  // namespace

std::string labelValue(std::string_view value) {
  std::string out;
  // One pass over the input, so the backslashes added here are not escaped again: a"b becomes
  // a\"b.
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Adds the session to the first bucket whose bound it does not exceed, and to no other: 45 seconds
// counts under 60, and so does exactly 60. A session of 4000 seconds is past the last bound and
// shows only in durationCount_ and durationSum_.
void Metrics::ended(EndReason reason, double seconds) {
  ++ended_[static_cast<std::size_t>(reason)];
  ++durationCount_;
  durationSum_ += seconds;
  for (std::size_t i = 0; i < kDurationBuckets.size(); ++i) {
    if (seconds <= kDurationBuckets[i]) {
      ++buckets_[i];
      break;
    }
  }
}

std::string Metrics::exposition(const Gauges& gauges, std::string_view version) const {
  Exposition out;
  out.family("handbook_sessions_active", "gauge", "Sessions running now.");
  out.sample("handbook_sessions_active", gauges.sessionsActive);
  out.family("handbook_sessions_started_total", "counter", "Sessions started.");
  out.sample("handbook_sessions_started_total", started_);
  out.family("handbook_sessions_ended_total", "counter",
             "Sessions ended, by how: quit, closed, idle, error, stopped or lost.");
  // Every reason gets a sample, even at zero, so its series exists before the first such end.
  for (std::size_t i = 0; i < endReasonNames.size(); ++i) {
    out.sample("handbook_sessions_ended_total", {{"reason", std::string(endReasonNames[i])}},
               std::to_string(ended_[i]));
  }
  out.family("handbook_sessions_refused_total", "counter",
             "Sessions refused, by why: busy, origin or fork.");
  for (std::size_t i = 0; i < refusalNames.size(); ++i) {
    out.sample("handbook_sessions_refused_total", {{"reason", std::string(refusalNames[i])}},
               std::to_string(refused_[i]));
  }
  out.family("handbook_session_duration_seconds", "histogram",
             "How long the sessions that ended lasted.");
  // Prometheus wants each bucket to include the ones below it, so the separate counts are summed
  // on the way out. Sessions of 45, 100 and 4000 seconds give 0 for le="30", 1 for "60", 2 from
  // "120" to "3600", and 3 for "+Inf".
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kDurationBuckets.size(); ++i) {
    cumulative += buckets_[i];
    out.sample("handbook_session_duration_seconds_bucket", {{"le", number(kDurationBuckets[i])}},
               std::to_string(cumulative));
  }
  // Taken from durationCount_ and not from the running sum, which lacks the sessions longer than
  // the last bound. It also has to equal the _count sample below.
  out.sample("handbook_session_duration_seconds_bucket", {{"le", "+Inf"}},
             std::to_string(durationCount_));
  out.sample("handbook_session_duration_seconds_sum", {}, number(durationSum_));
  out.sample("handbook_session_duration_seconds_count", durationCount_);
  out.family("handbook_views_total", "counter",
             "Topics and programs opened, by the menu and the entry they were chosen as.");
  // Only views counted at least once are in the map, so a menu entry nobody has opened has no
  // sample.
  for (const auto& [view, count] : views_) {
    out.sample("handbook_views_total",
               {{"menu", std::string(nameOf(view.first, viewMenuNames))},
                {"entry", std::to_string(view.second)}},
               std::to_string(count));
  }
  out.family("handbook_run_time_errors_total", "counter",
             "Sessions ended by a run-time error, by its code.");
  for (const auto& [code, count] : errors_) {
    out.sample("handbook_run_time_errors_total", {{"error", std::to_string(code)}},
               std::to_string(count));
  }
  out.family("handbook_http_connections_active", "gauge",
             "HTTP connections open now on the public listener, sessions apart.");
  out.sample("handbook_http_connections_active", gauges.httpConnectionsActive);
  out.family("handbook_build_info", "gauge", "The program's version; always 1.");
  out.sample("handbook_build_info", {{"version", std::string(version)}}, "1");
  return out.done();
}

std::string Metrics::save() const {
  std::string out = "started " + std::to_string(started_) + "\n";
  for (std::size_t i = 0; i < ended_.size(); ++i) {
    out += "ended " + std::string(endReasonNames[i]) + " " + std::to_string(ended_[i]) + "\n";
  }
  for (std::size_t i = 0; i < refused_.size(); ++i) {
    out += "refused " + std::string(refusalNames[i]) + " " + std::to_string(refused_[i]) + "\n";
  }
  // Buckets are saved as they are stored, not summed, and known only by index: changing
  // kDurationBuckets changes what a saved line means.
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    out += "bucket " + std::to_string(i) + " " + std::to_string(buckets_[i]) + "\n";
  }
  out += "duration " + std::to_string(durationCount_) + " " + number(durationSum_) + "\n";
  for (const auto& [view, count] : views_) {
    out += "view " + std::string(nameOf(view.first, viewMenuNames)) + " " +
           std::to_string(view.second) + " " + std::to_string(count) + "\n";
  }
  for (const auto& [code, count] : errors_) {
    out += "error " + std::to_string(code) + " " + std::to_string(count) + "\n";
  }
  return out;
}

// Reads what save() wrote, all or nothing: one bad line discards the whole result. Lines may come
// in any order, and a count with no line stays at zero. Since an unknown kind is refused, a kind
// added to save() must be readable by the process that loads the text.
std::optional<Metrics> Metrics::load(std::string_view text) {
  Metrics metrics;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    Words line(text.substr(0, end));
    // A last line without a line feed needs its own case: npos + 1 wraps to 0, which would remove
    // nothing and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::string_view kind = line.next();
    bool ok = true;
    if (kind == "started") {
      ok = line.number(metrics.started_);
    } else if (kind == "ended") {
      auto reason = named<EndReason>(line.next(), endReasonNames);
      // The test of `reason` comes first, so an unknown name is never dereferenced or used as an
      // index.
      ok = reason && line.number(metrics.ended_[static_cast<std::size_t>(*reason)]);
    } else if (kind == "refused") {
      auto reason = named<Refusal>(line.next(), refusalNames);
      ok = reason && line.number(metrics.refused_[static_cast<std::size_t>(*reason)]);
    } else if (kind == "bucket") {
      std::size_t index = 0;
      // The index comes from the text, so it is checked against the array's size before it selects
      // an element.
      ok = line.number(index) && index < metrics.buckets_.size() &&
           line.number(metrics.buckets_[index]);
    } else if (kind == "duration") {
      ok = line.number(metrics.durationCount_) && line.number(metrics.durationSum_);
    } else if (kind == "view") {
      auto menu = named<ViewMenu>(line.next(), viewMenuNames);
      int entry = 0;
      ok = menu && line.number(entry) && line.number(metrics.views_[{*menu, entry}]);
    } else if (kind == "error") {
      int code = 0;
      ok = line.number(code) && line.number(metrics.errors_[code]);
    } else {
      // A blank line has an empty kind and is accepted; any other unknown word is an error.
      ok = kind.empty();
    }
    // A word left over after the expected fields also makes the line invalid.
    if (!ok || !line.next().empty()) return std::nullopt;
  }
  return metrics;
}

}  // namespace web
