// The built-in topic lists and the rules that read them, on small sequences of our own.

#include "browser/topic_lists.h"

#include <gtest/gtest.h>

#include "console/runtime_error.h"
#include "support/run_time_error.h"

namespace {

using browser::BuiltInData;
using browser::TopicList;

// The texts alternate a number and its title, and reading starts at the first.
BuiltInData items(std::vector<std::string> texts) { return BuiltInData{std::move(texts), 0}; }

using test_support::errorCode;

// Loads a list with a run-time error state of its own.
void load(BuiltInData& data, TopicList& list) {
  // A new error state for each load keeps one case's fault from the next. The reading position
  // stays in the data, so a second load goes on where the first stopped.
  console::ErrorState errors;
  browser::loadTopicList(data, list, errors);
}

TEST(TopicLists, BuiltInDataFillsBothListsExactly) {
  BuiltInData data = browser::builtInData();
  // 17 entries and an end pair make 36 texts, and 6 entries with theirs make 14.
  ASSERT_EQ(data.items.size(), 50u);
  TopicList general, programs;
  load(data, general);
  load(data, programs);
  EXPECT_EQ(data.position, 50u);
  ASSERT_EQ(general.count, 17);
  EXPECT_EQ(general.entry(1).title, "INTRODUCTION");
  // Two below record 119, where the place tests put the text of topic 1; 763 and 765 differ in the
  // same way.
  EXPECT_EQ(general.entry(1).recordNumber, 117);
  EXPECT_EQ(general.entry(17).title, "TUITION AND FEES FOR 1990-91");
  // The end pair stays in the slot after the last entry, uncounted, its number read as 0.
  EXPECT_EQ(general.entry(18).title, "###");
  EXPECT_EQ(general.entry(18).recordNumber, 0);
  ASSERT_EQ(programs.count, 6);
  EXPECT_EQ(programs.entry(1).title, "GENERAL STUDIES");
  EXPECT_EQ(programs.entry(1).recordNumber, 763);
}

TEST(TopicLists, OnlyTheExactEndTitleClosesAList) {
  struct Case {
    std::vector<std::string> texts;
    int count;
  };
  // An end pair at once gives an empty list. The four near misses, longer, shorter or with a
  // blank, count as ordinary entries. Leading blanks and the &H form are accepted as numbers.
  const std::vector<Case> cases = {
      {{"000", "###"}, 0},
      {{"5", "####", "6", "##", "7", "### ", "8", " ###", "000", "###"}, 4},
      {{"  12", "A", "&H10", "B", "000", "###"}, 2},
  };
  for (const Case& c : cases) {
    BuiltInData data = items(c.texts);
    TopicList list;
    load(data, list);
    EXPECT_EQ(list.count, c.count);
  }
}

TEST(TopicLists, AFullListLeavesTheRestForTheNextList) {
  std::vector<std::string> texts;
  for (int i = 1; i <= 25; ++i) {
    texts.push_back(std::to_string(i));
    texts.push_back("T" + std::to_string(i));
  }
  // The first load stops at 25 entries without looking for an end pair; if it read one pair more,
  // 99 would be lost to the second list.
  texts.insert(texts.end(), {"99", "NEXT", "000", "###"});
  BuiltInData data = items(texts);
  TopicList first, second;
  load(data, first);
  EXPECT_EQ(first.count, 25);
  EXPECT_EQ(first.entry(25).title, "T25");
  load(data, second);
  EXPECT_EQ(second.count, 1);
  EXPECT_EQ(second.entry(1).recordNumber, 99);
}

TEST(TopicLists, ReadingErrors) {
  struct Case {
    std::vector<std::string> texts;
    int code;
  };
  // Data may run out before a number, before a title, or after whole pairs with no end pair.
  const std::vector<Case> cases = {
      {{}, console::err::outOfData},
      {{"117"}, console::err::outOfData},
      {{"117", "A", "118", "B"}, console::err::outOfData},
      {{"abc", "A"}, console::err::notANumber},
      {{"", "A"}, console::err::notANumber},
  };
  for (const Case& c : cases) {
    BuiltInData data = items(c.texts);
    TopicList list;
    EXPECT_EQ(errorCode([&] { load(data, list); }), c.code);
  }
}

}  // namespace
