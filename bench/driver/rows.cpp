// The rows bench_driver prints, and the files its figures read and write.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "bench/driver/driver.h"

namespace bench {

// Fields are written unescaped, so a tab or newline inside one would break the row. The flush puts
// each row out before the next measurement begins.
void emit(const Row& row) {
  std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", row.figure.c_str(), row.measure.c_str(),
              row.value.c_str(), row.reference.c_str(), row.target.c_str(), row.result.c_str());
  std::fflush(stdout);
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string verdict(bool met) { return met ? "MET" : "MISS"; }

// A zero `whole` gives "-" instead of a division by zero; 3 of 2 gives "1.50x".
std::string ratioText(std::size_t part, std::size_t whole) {
  return whole > 0 ? fixed(static_cast<double>(part) / static_cast<double>(whole), 2) + "x" : "-";
}

std::string ratioText(double part, double whole) {
  return whole > 0 ? fixed(part / whole, 2) + "x" : "-";
}

std::string visible(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    if (c == '\x1b') {
      text += "\\e";
    } else if (static_cast<unsigned char>(c) < 32) {
      // Caret notation: a carriage return, 13, becomes "^M" (13 + 64 = 77). The unsigned
      // comparison lets UTF-8 bytes above 127 through unchanged.
      text += "^" + std::string(1, static_cast<char>(c + 64));
    } else {
      text += c;
    }
  }
  return text;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Reads until the end of the stream without asking for a size, which /proc files report as 0.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The key must start the line and should include its colon: "Pss:" finds "Pss:   1234 kB" and
// gives 1234, but passes over "Pss_Anon:". The result is -1 when no line matches.
long procNumber(pid_t pid, const std::string& file, const std::string& key) {
  std::stringstream lines(readFile("/proc/" + std::to_string(pid) + "/" + file));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// Matches do not overlap: "aa" occurs twice in "aaaa". `text` must not be empty, or the search
// would never move on.
std::size_t countOf(std::string_view haystack, std::string_view text, std::size_t from) {
  std::size_t count = 0;
  for (std::size_t at = haystack.find(text, from); at != std::string_view::npos;
       at = haystack.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

}  // namespace bench
