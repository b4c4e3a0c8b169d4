/*
 * Builds logfmt lines and writes them to standard error, and makes random session names. Each
 * value added to a line passes through logValue, numbers and durations included, so quoting and
 * escaping are decided in one place. Keys are appended as they stand. The line end is added only
 * when the finished line is written.
 */
#include "web/service_log.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console/cp437.h"

namespace web {

namespace {

bool needsQuotes(std::string_view value) {
  if (value.empty()) return true;
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x7f up force the quoted path, where they are decoded: valid UTF-8 such as é ends
    // up quoted but unescaped.
    if (byte <= ' ' || byte == '=' || byte == '"' || byte == '\\' || byte >= 0x7f) return true;
  }
  return false;
}

void appendEscaped(std::string& out, char32_t point) {
  switch (point) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  // C0, DEL and C1: no terminal that shows the log may act on one.
  if (point < 0x20 || (point >= 0x7f && point < 0xa0)) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point));
    out += escape;
    return;
  }
  console::appendUtf8(out, point);
}

}  // namespace

std::string logValue(std::string_view value) {
  if (value.size() > kLongestLogValue) value = value.substr(0, kLongestLogValue);
  if (!needsQuotes(value)) return std::string(value);
  std::string out = "\"";
  while (!value.empty()) {
    console::Utf8Step step = console::decodeUtf8(value);
    if (step.point) {
      appendEscaped(out, *step.point);
    } else {
      out += "\\ufffd";
    }
    value.remove_prefix(step.length);
  }
  out += '"';
  return out;
}

LogLine& LogLine::add(std::string_view key, std::string_view value) {
  if (!text_.empty()) text_ += ' ';
  text_.append(key);
  text_ += '=';
  text_ += logValue(value);
  return *this;
}

LogLine& LogLine::add(std::string_view key, long long value) {
  return add(key, std::to_string(value));
}

LogLine& LogLine::addSeconds(std::string_view key, double seconds) {
  char text[32];
  // Negative durations are logged as 0.000; 73.4184 becomes 73.418.
  std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
  return add(key, text);
}

void writeLog(const LogLine& line) {
  std::string bytes = line.text() + "\n";
  std::string_view left = bytes;
  while (!left.empty()) {
    // A short write leaves the rest for the next round, and an interrupted one is retried.
    ssize_t written = ::write(STDERR_FILENO, left.data(), left.size());
    if (written > 0) {
      left.remove_prefix(static_cast<std::size_t>(written));
    } else if (written == 0 || errno != EINTR) {
      return;  // nowhere to log to: the service runs on without it
    }
  }
}

std::string newSessionId() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may return fewer bytes than asked, so the loop fills the rest.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      // No kernel this program runs on lacks getrandom; should one fail all the same,
      // a session without a name is better than a guessable one.
      return "unknown";
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : bytes) {
    // High half first: byte 0x5f gives "5f".
    id += kDigits[byte >> 4];
    id += kDigits[byte & 15];
  }
  return id;
}

}  // namespace web
