/*
 * Checks that a record's kind follows from its first three characters, and that the two topic maps
 * hold the expected entries. One test runs a table of texts through the classifier; the map tests
 * pin sizes, end entries and their first records, then look across both maps for empty titles and
 * repeated record numbers.
 */
#include "handbook/record_kind.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "handbook/record_map.h"

namespace {

using handbook::RecordKind;

// Pads the head to a record's length with a filler that is part of no marker, so the outcome hangs
// on the head.
std::string record(std::string head) {
  head.resize(handbook::recordLength, 'x');
  return head;
}

TEST(RecordKind, FirstThreeCharactersDecide) {
  const std::pair<std::string, RecordKind> cases[] = {
      {record("MMM"), RecordKind::menuMarker},
      {record("PPP"), RecordKind::pageMarker},
      {record("SSS"), RecordKind::endMarker},
      {"MMM" + std::string(67, ' '), RecordKind::menuMarker},
      {"PPPSSSMMM" + std::string(61, '\0'), RecordKind::pageMarker},
      {"MMM", RecordKind::menuMarker},
      {record("mmm"), RecordKind::contentLine},
      {record("pPP"), RecordKind::contentLine},
      {record("MM "), RecordKind::contentLine},
      {record(" MMM"), RecordKind::contentLine},
      {record("SS"), RecordKind::contentLine},
      {"MM", RecordKind::contentLine},
      {"", RecordKind::contentLine},
      {std::string(70, '\0'), RecordKind::contentLine},
  };
  for (const auto& [text, kind] : cases) {
    EXPECT_EQ(handbook::classifyRecord(text), kind) << '"' << text.substr(0, 6) << '"';
  }
}

TEST(RecordMap, EntriesAndFirstRecords) {
  // Fatal on a mismatch, since front() and back() below need a non-empty map.
  ASSERT_EQ(handbook::generalTopicMap.size(), 17u);
  ASSERT_EQ(handbook::degreeProgramMap.size(), 6u);

  const auto& introduction = handbook::generalTopicMap.front();
  EXPECT_EQ(introduction.title, "INTRODUCTION");
  EXPECT_EQ(handbook::firstRecordOf(introduction), 119);
  const auto& generalStudies = handbook::degreeProgramMap.front();
  EXPECT_EQ(generalStudies.title, "GENERAL STUDIES");
  EXPECT_EQ(handbook::firstRecordOf(generalStudies), 765);
  EXPECT_EQ(handbook::firstRecordOf(handbook::generalTopicMap.back()), 598);
  EXPECT_EQ(handbook::firstRecordOf(handbook::degreeProgramMap.back()), 723);
}

TEST(RecordMap, TopicsLieBeyondTheTitlePageAndApart) {
  // Shared by both maps, so a number used once in each also fails: the second insert reports
  // false.
  std::set<int> starts;
  auto check = [&](const handbook::MapEntry& entry) {
    EXPECT_GT(entry.recordNumber, handbook::titlePageRecords) << entry.title;
    EXPECT_FALSE(entry.title.empty());
    EXPECT_TRUE(starts.insert(entry.recordNumber).second) << entry.title;
  };
  for (const auto& entry : handbook::generalTopicMap) check(entry);
  for (const auto& entry : handbook::degreeProgramMap) check(entry);
}

}  // namespace
