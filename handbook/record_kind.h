#pragma once
// What a handbook record is, by its first three characters.

#include <string_view>

namespace handbook {

inline constexpr std::size_t recordLength = 70;

enum class RecordKind { menuMarker, pageMarker, endMarker, contentLine };

// Tested in the order "MMM", "PPP", "SSS", byte for byte and case-sensitive.
constexpr RecordKind classifyRecord(std::string_view record) {
  std::string_view head = record.substr(0, 3);
  if (head == "MMM") return RecordKind::menuMarker;
  if (head == "PPP") return RecordKind::pageMarker;
  if (head == "SSS") return RecordKind::endMarker;
  return RecordKind::contentLine;
}

}  // namespace handbook
