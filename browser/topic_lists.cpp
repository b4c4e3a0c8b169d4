/*
 * Flattens the handbook's two topic maps into one run of text items and reads that run back into
 * two lists. Both loads share one read position, so the second starts where the first stopped, and
 * the lists must be loaded in the order they were appended.
 */
#include "browser/topic_lists.h"

#include <cstdio>

#include "browser/places.h"
#include "console/number.h"
#include "console/runtime_error.h"
#include "handbook/record_map.h"

namespace browser {

namespace {

template <typename Map>
void appendList(std::vector<std::string>& items, const Map& map) {
  for (const handbook::MapEntry& entry : map) {
    // Record 7 becomes "007"; snprintf cuts any text longer than seven characters.
    char number[8];
    std::snprintf(number, sizeof number, "%03d", entry.recordNumber);
    items.emplace_back(number);
    items.emplace_back(entry.title);
  }
  // The end pair passes through the same two reads as an entry, so its first half must convert to
  // a number or error 2 would be raised.
  items.emplace_back("000");
  items.emplace_back("###");
}

const std::string& takeItem(BuiltInData& data) {
  if (data.position >= data.items.size()) console::fatalError(console::err::outOfData);
  return data.items[data.position++];
}

}  // namespace

BuiltInData builtInData() {
  BuiltInData data;
  appendList(data.items, handbook::generalTopicMap);
  appendList(data.items, handbook::degreeProgramMap);
  return data;
}

long double readNumberItem(BuiltInData& data) {
  console::ConvertedNumber number = console::convertNumber(takeItem(data));
  if (!number.isNumber) console::fatalError(console::err::notANumber);
  return number.value;
}

std::string readTextItem(BuiltInData& data) { return takeItem(data); }

void loadTopicList(BuiltInData& data, TopicList& list, console::ErrorState& errors) {
  for (int slot = 1; slot <= TopicList::slots; ++slot) {
    TopicEntry& entry = list.entries[static_cast<std::size_t>(slot)];
    at(errors, Place::readListNumber);
    entry.recordNumber = console::roundToSelection(readNumberItem(data), errors);
    // Polled before the place mark moves on, so a number out of range is reported at the number
    // step.
    errors.pollBreak();
    at(errors, Place::readListTitle);
    entry.title = readTextItem(data);
    if (entry.title == "###") {
      // The end pair already sits in this slot, so it is left out of the count: found at slot 13,
      // it gives 12.
      list.count = static_cast<std::int16_t>(slot - 1);
      return;
    }
  }
  list.count = TopicList::slots;
}

void buildTopicLists(TopicList& generalTopics, TopicList& degreePrograms,
                     console::ErrorState& errors) {
  BuiltInData data = builtInData();
  loadTopicList(data, generalTopics, errors);
  loadTopicList(data, degreePrograms, errors);
}

}  // namespace browser
