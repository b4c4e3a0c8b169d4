#pragma once
// The two built-in topic lists and the item sequence they are read from.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/runtime_error.h"

namespace browser {

struct TopicEntry {
  std::int16_t recordNumber = 0;
  std::string title;
};

// Up to 25 entries numbered from 1; slots past the count may hold an end pair.
struct TopicList {
  static constexpr int slots = 25;
  std::array<TopicEntry, slots + 1> entries{};  // entry 0 unused
  std::int16_t count = 0;
  const TopicEntry& entry(int number) const { return entries.at(static_cast<std::size_t>(number)); }
};

// An ordered sequence of text items with a read position that only moves forward.
struct BuiltInData {
  std::vector<std::string> items;
  std::size_t position = 0;
};

// The 50 built-in items: each list's number and title pairs, closed by "000", "###".
BuiltInData builtInData();

// The next item as a number (error 2 when it is none, 4 when no item is left).
long double readNumberItem(BuiltInData& data);
// The next item unchanged (error 4 when no item is left).
std::string readTextItem(BuiltInData& data);
// Fills the list from the read position on, up to an end pair or 25 entries. Marks its
// steps and records arithmetic faults in `errors`.
void loadTopicList(BuiltInData& data, TopicList& list, console::ErrorState& errors);
// Reads the general topics, then the degree programs, from the built-in data.
void buildTopicLists(TopicList& generalTopics, TopicList& degreePrograms,
                     console::ErrorState& errors);

}  // namespace browser
