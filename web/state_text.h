#pragma once

// Reading the text a reload hands over: lines of words parted by blanks, whole numbers in
// them written in full. One reader for the server's own lines, the sessions' and the counts'.

#include <charconv>
#include <string_view>
#include <system_error>
#include <vector>

namespace web {

// The next line of text, taken off its front; false once nothing is left.
inline bool takeLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  std::size_t end = text.find('\n');
  line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return true;
}

inline std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  while (!line.empty()) {
    std::size_t end = line.find(' ');
    if (end != 0) words.push_back(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
  }
  return words;
}

// True when the word is a number, all of it, that fits in value.
template <typename T>
bool numberOf(std::string_view word, T& value) {
  auto [end, fault] = std::from_chars(word.data(), word.data() + word.size(), value);
  return !word.empty() && fault == std::errc{} && end == word.data() + word.size();
}

}  // namespace web
