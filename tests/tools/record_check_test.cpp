/*
 * Builds handbook files in memory, changes them in one way or another and checks what
 * hbfile::checkRecordFile reports. A test makes a Handbook, alters it through set, lines and
 * keepBytes, and hands the result of bytes() to the checker. Records are 70 bytes long and
 * numbered from 1, and the markers SSS, PPP and MMM count at the start of a record. Two tables
 * drive the main cases: changes that must give exactly one finding, and changes that must give
 * none. The other tests cover the order and wording of findings, an empty file, a very long one
 * and random bytes.
 */
#include "tools/hbfile/record_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "handbook/record_map.h"

namespace {

using hbfile::Finding;
using hbfile::Severity;

// A handbook with every text one line and an end marker, and a menu marker in general
// topic 4: the checker has nothing to say about it. Each case spoils one thing.
class Handbook {
 public:
  // 800 blank records leave room after degree program 1, the text that starts at record 765.
  Handbook() : records_(800, std::string(70, ' ')) {
    // The auto parameter lets one lambda serve both maps whatever their types. A text takes two
    // records: topic 6, which starts at 230, has its end marker in 231, the record that several
    // cases overwrite.
    auto addTexts = [&](const auto& map) {
      for (const auto& entry : map) {
        set(handbook::firstRecordOf(entry), "Some text.");
        set(handbook::firstRecordOf(entry) + 1, "SSS");
      }
    };
    // These calls must come before the menu marker is set. They put SSS in record 200, which MMM
    // then replaces, so that 201 has to carry the end marker of topic 4.
    addTexts(handbook::generalTopicMap);
    addTexts(handbook::degreeProgramMap);
    set(200, "MMM");  // general topic 4 starts at 199
    set(201, "SSS");
  }
  // Cuts longer text as well as padding shorter, so a record stays 70 bytes and those after it do
  // not shift. A number outside 1 to 800 makes at() throw.
  void set(int record, std::string text) {
    text.resize(70, ' ');
    records_.at(static_cast<std::size_t>(record - 1)) = text;
  }
  // Fills records first to first + count - 1 and writes no marker, so the caller puts one at first
  // + count. An end marker inside the range is overwritten.
  void lines(int first, int count) {
    for (int i = 0; i < count; ++i) set(first + i, "line " + std::to_string(i + 1));
  }
  // The cut is made when bytes() runs, so records past it can still be set. A size that is no
  // multiple of 70 leaves a partial last record.
  void keepBytes(std::size_t size) { size_ = size; }
  std::string bytes() const {
    std::string file;
    for (const std::string& r : records_) file += r;
    if (size_) file.resize(*size_);
    return file;
  }

 private:
  std::vector<std::string> records_;
  // Unset means all 800 records; an optional keeps that apart from a length of zero.
  std::optional<std::size_t> size_;
};

std::string listed(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& f : findings) text += "\n  " + hbfile::describeFinding(f);
  return text;
}

TEST(CheckRecordFile, FindsNothingInACleanHandbook) {
  std::vector<Finding> findings = hbfile::checkRecordFile(Handbook().bytes());
  EXPECT_TRUE(findings.empty()) << listed(findings);
}

TEST(CheckRecordFile, ReportsEachFaultOnce) {
  // The record named is where the finding points, which need not be the one spoiled: overwriting
  // 231 is reported at 230, where the text starts. Record 0 stands for a finding about no one
  // record.
  struct Case {
    std::string label;
    std::function<void(Handbook&)> spoil;
    Severity severity;
    int record;
    std::string subject;
    std::string message;  // a part of it
  };
  const std::string topic6 = "general topic 6 \"CREDIT FOR COURSES COMPLETED AT ANOTHER COLLEGE\"";
  const std::vector<Case> cases = {
      {"text runs into the next one", [](Handbook& h) { h.set(231, "more"); }, Severity::error, 230,
       topic6, "no end marker before general topic 7"},
      {"lower-case end marker", [](Handbook& h) { h.set(231, "sss"); }, Severity::error, 230,
       topic6, "begins at record 252"},
      {"blank before the end marker", [](Handbook& h) { h.set(231, " SSS"); }, Severity::error, 230,
       topic6, "no end marker"},
      {"last text runs off the file",
       [](Handbook& h) {
         // This overwrites the end marker, and the cut then makes 766 the last record, so neither
         // a marker nor another text stops this one.
         h.set(766, "no marker");
         h.keepBytes(766 * 70);
       },
       Severity::error, 765, "degree program 1 \"GENERAL STUDIES\"",
       "before the file ends at record 766: the browser would show NUL lines up to record 32767 "
       "and stop with error 63"},
      {"text starts past the end", [](Handbook& h) { h.keepBytes(764 * 70); }, Severity::error, 765,
       "degree program 1", "starts past the end of the file, whose last record is 764"},
      {"degree program runs into the next", [](Handbook& h) { h.set(623, "x"); }, Severity::error,
       622, "degree program 2", "before degree program 3"},
      {"page of 24 lines",
       [](Handbook& h) {
         // The lines fill 371 to 394, which is 24 - 23 = 1 too many. The page marker alone does
         // not end the text, so without SSS in 396 a missing end marker would be reported.
         h.lines(371, 24);
         h.set(395, "PPP");
         h.set(396, "SSS");
       },
       Severity::warning, 371, "general topic 10 \"COMPUTER CONFERENCING\"",
       "page of 24 content lines (records 371 to 394): its first 1 scroll out of sight"},
      {"long second page",
       [](Handbook& h) {
         // PPP ends the page even with text after it in the record. Counting starts again at 375,
         // so the warning names that record and its 30 lines, not 371.
         h.lines(371, 3);
         h.set(374, "PPP with text after it");
         h.lines(375, 30);
         h.set(405, "SSS");
       },
       Severity::warning, 375, "general topic 10", "page of 30 content lines"},
      {"title character 6", [](Handbook& h) { h.set(3, "     X"); }, Severity::warning, 3,
       "title page", "character 6 (\"X\") not blank"},
      {"title character 61", [](Handbook& h) { h.set(16, std::string(60, ' ') + "\xC9"); },
       Severity::warning, 16, "title page", "character 61 (\"\xE2\x95\x94\") not blank"},
      {"title characters 6 and 61", [](Handbook& h) { h.set(1, std::string(70, '=')); },
       Severity::warning, 1, "title page", "characters 6 (\"=\") and 61 (\"=\") not blank"},
      {"tab on the title page", [](Handbook& h) { h.set(2, "a\tb"); }, Severity::warning, 2,
       "title page", "control code 9 (tab) at character 2"},
      {"control codes in a topic line", [](Handbook& h) { h.set(119, "a\rb\x1F"); },
       Severity::warning, 119, "general topic 1 \"INTRODUCTION\"",
       "control codes 13 (line advance) at character 2, 31 (cursor down) at character 4"},
      {"bell after a menu marker",
       [](Handbook& h) {
         // A menu marker does not end the text: record 201 is still shown and checked, and the end
         // marker moves on to 202.
         h.set(200, "MMM");
         h.set(201, "ding\x07");
         h.set(202, "SSS");
       },
       Severity::warning, 201, "general topic 4", "control code 7 (bell)"},
      {"no menu marker in a general topic", [](Handbook& h) { h.set(200, "SSS"); },
       Severity::warning, 0, "general topics", "degree-programs menu cannot be reached"},
      {"menu marker only in a degree program",
       [](Handbook& h) {
         // MMM in 766 and SSS in 767 make a sound text, but a marker in a degree program does not
         // count for the general topics.
         h.set(200, "SSS");
         h.set(766, "MMM");
         h.set(767, "SSS");
       },
       Severity::warning, 0, "general topics", "no menu marker in any general topic text"},
      {"menu marker past the end marker",
       [](Handbook& h) {
         // Topic 4 now ends at 200, so the marker in 201 is not part of it.
         h.set(200, "SSS");
         h.set(201, "MMM");
       },
       Severity::warning, 0, "general topics", "no menu marker"},
  };
  for (const Case& c : cases) {
    Handbook book;
    c.spoil(book);
    std::vector<Finding> findings = hbfile::checkRecordFile(book.bytes());
    // Must be fatal, because front() on an empty vector is undefined. The exact count also catches
    // a fault that is reported twice.
    ASSERT_EQ(findings.size(), 1u) << c.label << listed(findings);
    const Finding& f = findings.front();
    EXPECT_EQ(f.severity, c.severity) << c.label;
    EXPECT_EQ(f.record, c.record) << c.label;
    EXPECT_NE(f.subject.find(c.subject), std::string::npos) << c.label << ": " << f.subject;
    EXPECT_NE(f.message.find(c.message), std::string::npos) << c.label << ": " << f.message;
  }
}

TEST(CheckRecordFile, LetsPassWhatTheBrowserHandles) {
  struct Case {
    std::string label;
    std::function<void(Handbook&)> change;
  };
  const std::vector<Case> cases = {
      {"page of exactly 23 lines",
       [](Handbook& h) {
         // Records 371 to 393 hold the longest page that passes; one line more brings the warning
         // tested above.
         h.lines(371, 23);
         h.set(394, "SSS");
       }},
      {"menu marker splits a long run into pages",
       [](Handbook& h) {
         // There are 46 lines in all, but MMM in 394 divides them into 371 to 393 and 395 to 417,
         // two pages of 23.
         h.lines(371, 23);
         h.set(394, "MMM");
         h.lines(395, 23);
         h.set(418, "SSS");
       }},
      {"end marker in the last, partial record",
       [](Handbook& h) {
         // The file keeps 53553 bytes, so record 766 is just the three letters of the marker, and
         // that is enough to end the text.
         h.set(766, "SSS");
         h.keepBytes(765 * 70 + 3);
       }},
      {"markers and codes on the title page are shown as text",
       [](Handbook& h) {
         h.set(1, "SSS");
         h.set(2, "MMM\x01\x08");
       }},
      {"codes outside the screen's table", [](Handbook& h) { h.set(119, "\x01\x08\x0E\x1B\x7F"); }},
      {"NUL records count as blank title lines",
       [](Handbook& h) { h.set(5, std::string(70, '\0')); }},
      {"control codes in records no text reaches", [](Handbook& h) { h.set(117, "\a\t\r"); }},
      {"extra text between the texts", [](Handbook& h) { h.set(250, "not shown"); }},
  };
  for (const Case& c : cases) {
    Handbook book;
    c.change(book);
    std::vector<Finding> findings = hbfile::checkRecordFile(book.bytes());
    EXPECT_TRUE(findings.empty()) << c.label << listed(findings);
  }
}

TEST(CheckRecordFile, FollowsNoTextPastTheLastRecordNumber) {
  Handbook book;
  book.set(766, "no end marker");
  // With 800 + 32767 = 33567 records, the search for an end marker has to stop at the highest
  // record number, not at the end of the file.
  std::string file = book.bytes() + std::string(32767 * 70, ' ');  // runs on past record 32767
  std::vector<Finding> findings = hbfile::checkRecordFile(file);
  ASSERT_EQ(findings.size(), 1u) << listed(findings);
  EXPECT_EQ(findings[0].record, 765);
  EXPECT_NE(findings[0].message.find("no end marker up to record 32767"), std::string::npos)
      << findings[0].message;
}

TEST(CheckRecordFile, EmptyFileFailsEveryText) {
  std::vector<Finding> findings = hbfile::checkRecordFile("");
  int errors = 0;
  for (const Finding& f : findings) errors += f.severity == Severity::error;
  // The 17 general topics and 6 degree programs all start past the end of an empty file: 17 + 6 =
  // 23.
  EXPECT_EQ(errors, 23);
  EXPECT_EQ(findings.back().record, 0);  // the menu warning, about no one record, comes last
}

TEST(CheckRecordFile, OrdersFindingsByRecord) {
  Handbook book;
  book.set(766, "x");  // degree program 1 runs into nothing: the file goes on
  book.set(231, "x");
  book.set(3, "     X");
  std::vector<Finding> findings = hbfile::checkRecordFile(book.bytes());
  ASSERT_EQ(findings.size(), 3u) << listed(findings);
  // The title page warning comes ahead of both errors, so the order follows the record number and
  // not the severity.
  EXPECT_EQ(findings[0].record, 3);
  EXPECT_EQ(findings[1].record, 230);
  EXPECT_EQ(findings[2].record, 765);
}

TEST(DescribeFinding, NamesRecordTextAndSeverity) {
  EXPECT_EQ(hbfile::describeFinding({Severity::error, 230,
                                     "general topic 6 \"CREDIT FOR COURSES COMPLETED AT ANOTHER "
                                     "COLLEGE\"",
                                     "no end marker"}),
            "record 230: general topic 6 \"CREDIT FOR COURSES COMPLETED AT ANOTHER COLLEGE\": "
            "error: no end marker");
  // Record 0 drops the "record N: " prefix.
  EXPECT_EQ(hbfile::describeFinding({Severity::warning, 0, "general topics", "no menu marker"}),
            "general topics: warning: no menu marker");
}

TEST(CheckRecordFile, SurvivesRandomFiles) {
  // The fixed seed makes a failing round repeat on the next run. Lengths up to 63000 bytes take in
  // files that end before, inside and after the texts.
  std::mt19937 random(99);
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<std::size_t> length(0, 900 * 70);
  const std::string markers[] = {"MMM", "PPP", "SSS"};
  for (int round = 0; round < 200; ++round) {
    std::string file(length(random), '\0');
    for (char& c : file) c = static_cast<char>(any(random));
    // Sprinkle markers at record starts so that texts end and pages break now and then.
    for (std::size_t at = 0; at + 3 <= file.size(); at += 70) {
      // About one record in six gets a marker (40 of 256 values). Three bytes replace three, so
      // the file keeps its size and the loop its bound.
      if (any(random) < 40) file.replace(at, 3, markers[any(random) % 3]);
    }
    std::vector<Finding> findings = hbfile::checkRecordFile(file);
    for (const Finding& f : findings) EXPECT_FALSE(hbfile::describeFinding(f).empty());
  }
}

}  // namespace
