#pragma once
// The web service's log: one line per event on standard error, in logfmt, which journald
// and log shippers take as it is:
//
//   event=start session=5f0c... client=192.0.2.7
//   event=end session=5f0c... client=192.0.2.7 reason=quit duration=73.418 keys=41
//
// A value is quoted when it is empty or holds a blank, a quote, an equals sign or a
// backslash; within quotes, a quote and a backslash are escaped with a backslash. No raw
// control byte ever reaches a line: a control character is written as \n, \r, \t or
// \u00XX (inside quotes), and a byte that is not UTF-8 as \ufffd, as go-logfmt writes them.
// Each line goes out in one write, so lines never interleave with another writer's.

#include <string>
#include <string_view>

namespace web {

class LogLine {
 public:
  explicit LogLine(std::string_view event) { add("event", event); }

  // `key` is one of the log's own names, which never need quoting.
  LogLine& add(std::string_view key, std::string_view value);
  LogLine& add(std::string_view key, long long value);
  // Seconds with milliseconds: 12.345.
  LogLine& addSeconds(std::string_view key, double seconds);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A value as it stands in a line: quoted and escaped when it needs to be. Values longer
// than kLongestLogValue bytes are cut there, so that a line stays one atomic write.
inline constexpr std::size_t kLongestLogValue = 1024;
std::string logValue(std::string_view value);

// Writes the line and its line end to standard error in one write.
void writeLog(const LogLine& line);

// A new session's identifier: 128 random bits from the kernel, as 32 hexadecimal digits.
// Unguessable, and tied to nothing else: not to the process, the time or the client.
std::string newSessionId();

}  // namespace web
