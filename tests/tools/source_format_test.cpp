/*
 * Checks the two directions of the source format: buildRecordFile turns text with directives and
 * escapes into 70-byte records, and dumpRecordFile turns such a file back into source. The build
 * tests compare bytes through builtOrFail, or compare the line, column and message of errors. The
 * dump tests go through expectRoundTrip, which dumps a file, builds the result and demands the
 * same bytes. Generated files and random source extend both beyond the listed cases.
 */
#include "tools/hbfile/source_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using hbfile::buildRecordFile;
using hbfile::dumpRecordFile;

// Gives the record that a source line should build to. Text over 70 bytes would be cut without
// notice, so expected values have to fit.
std::string blanksTo70(std::string text) {
  text.resize(70, ' ');
  return text;
}

// Numbers count from 1. A partial last record comes back short, and a record that starts past the
// end makes substr throw, so check the file size first.
std::string recordOf(const std::string& file, std::size_t number) {
  return file.substr((number - 1) * 70, 70);
}

// Reports build errors as test failures but does not stop the test: the caller goes on with the
// bytes, which are empty after an error.
std::string builtOrFail(const std::string& source) {
  hbfile::BuildResult result = buildRecordFile(source);
  for (const auto& e : result.errors) {
    ADD_FAILURE() << "line " << e.line << ":" << e.column << ": " << e.message;
  }
  return result.bytes;
}

// ---- Placing records --------------------------------------------------------------------

TEST(BuildRecordFile, PlacesLinesWhereTheDirectivesSay) {
  std::string file = builtOrFail(
      "# a comment places nothing\n"
      "@title\n"
      "FIRST\n"
      "\n"
      "@topic 1\n"
      "intro\n"
      "@program 1\n"
      "general\n"
      "@record 5\n"
      "five\n");
  // The highest record placed sets the length, here 765 for program 1, although the line for
  // record 5 comes later in the source. Fatal, because the reads below need those records to
  // exist.
  ASSERT_EQ(file.size(), 765u * 70);
  EXPECT_EQ(recordOf(file, 1), blanksTo70("FIRST"));
  // The empty source line takes a record and fills it with blanks, while record 3, which no line
  // places, stays NUL.
  EXPECT_EQ(recordOf(file, 2), std::string(70, ' '));
  EXPECT_EQ(recordOf(file, 3), std::string(70, '\0'));
  EXPECT_EQ(recordOf(file, 5), blanksTo70("five"));
  EXPECT_EQ(recordOf(file, 119), blanksTo70("intro"));
  EXPECT_EQ(recordOf(file, 765), blanksTo70("general"));
}

TEST(BuildRecordFile, TextBeforeAnyDirectiveStartsAtRecordOne) {
  // The last line counts even without a newline after it.
  EXPECT_EQ(builtOrFail("a\nb"), blanksTo70("a") + blanksTo70("b"));
}

TEST(BuildRecordFile, EmptySourceGivesEmptyFile) {
  EXPECT_EQ(builtOrFail(""), "");
  // A comment takes no record, not even a blank one, unlike an empty line.
  EXPECT_EQ(builtOrFail("# only comments\n"), "");
}

TEST(BuildRecordFile, SizeCutsOrPadsWithNul) {
  struct Case {
    std::string size;
    std::string expected;
  };
  // The two lines build to 140 bytes before the size applies. So 3 cuts inside the first record,
  // 71 keeps one byte of the second, and 145 adds 5 NUL bytes, not blanks.
  const std::vector<Case> cases = {
      {"0", ""},
      {"3", "abc"},
      {"71", blanksTo70("abc") + "d"},
      {"145", blanksTo70("abc") + blanksTo70("d") + std::string(5, '\0')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(builtOrFail("abc\nd\n@size " + c.size + "\n"), c.expected) << "@size " << c.size;
  }
}

TEST(BuildRecordFile, SkipsAByteOrderMark) {
  // The three bytes of the mark must neither raise an error nor take up columns of record 1.
  EXPECT_EQ(builtOrFail("\xEF\xBB\xBFhi\n"), blanksTo70("hi"));
}

TEST(BuildRecordFile, ConvertsTextToCodePage437) {
  // A character of several UTF-8 bytes becomes one byte in the record, and even a control code
  // such as 1 can be written as its glyph.
  EXPECT_EQ(builtOrFail("╔═╗ é ░ ☺\n"), blanksTo70("\xC9\xCD\xBB \x82 \xB0 \x01"));
}

// ---- Escapes ----------------------------------------------------------------------------

TEST(BuildRecordFile, Escapes) {
  struct Case {
    std::string line;
    std::string record;  // before padding
  };
  // The row with \x00 gives its length of 4, because a string made from a plain literal would stop
  // at the NUL and come out empty.
  const std::vector<Case> cases = {
      {"a\\\\b", "a\\b"},
      {"\\x00\\x07\\x1f\\xFF", std::string("\0\x07\x1F\xFF", 4)},
      {"\\#not a comment", "#not a comment"},
      {"\\@not a directive", "@not a directive"},
      {"trailing\\x20\\x20", "trailing  "},
      {"\\x41\\x4a", "AJ"},
      {"#", ""},  // a comment: places nothing
  };
  for (const Case& c : cases) {
    // The comment row expects an empty file. Padding its empty text would wrongly ask for a record
    // of 70 blanks.
    std::string expected = c.line == "#" ? "" : blanksTo70(c.record);
    EXPECT_EQ(builtOrFail(c.line + "\n"), expected) << c.line;
  }
}

// ---- Errors -----------------------------------------------------------------------------

TEST(BuildRecordFile, ReportsEachErrorWithLineAndColumn) {
  // One row is a source with exactly one error. Columns count from 1; a missing argument is
  // reported just after the directive (column 7 for "@topic"), a wrong one at its first character
  // (column 8 for "@topic 18").
  struct Case {
    std::string source;
    std::size_t line;
    std::size_t column;
    std::string message;  // a part of the message
  };
  // A line of exactly 70 characters, so one more stands in column 71. The row after it uses é and
  // 69 letters, which are 70 characters but 71 bytes, to show that columns do not count bytes.
  const std::string seventy(70, 'x');
  // The limits near 958699 come from the largest file, 67108864 bytes. 958698 full records take
  // 67108860, which leaves 4 bytes for record 958699. A full record there would make 67108930
  // bytes, so text in it builds only when @size cuts the file.
  const std::vector<Case> cases = {
      {seventy + "y\n", 1, 71, "longer than 70"},
      {"é" + std::string(69, 'x') + "€\n", 1, 71, "not in code page 437"},
      {"ab€\n", 1, 3, "U+20AC is not in code page 437"},
      {"ok\nab\xFF\n", 2, 3, "invalid UTF-8"},
      {"a\tb\n", 1, 2, "write it as \\x09"},
      {"dos line\r\n", 1, 9, "carriage return"},
      {"a\\qb\n", 1, 2, "bad escape"},
      {"ab\\\n", 1, 3, "bad escape"},
      {"a\\x4\n", 1, 2, "two hex digits"},
      {"a\\xG0\n", 1, 2, "two hex digits"},
      {"x\\#\n", 1, 2, "only at the start"},
      {"a\nb\n@record 1\nc\n", 4, 1, "record 1 is already placed by line 1"},
      {"@topic 2\nx\n@record 136\ny\n", 4, 1, "already placed by line 2"},
      {"@chapter 3\n", 1, 1, "unknown directive"},
      {"@\n", 1, 1, "directive name"},
      {"@topic\n", 1, 7, "general topic number from 1 to 17"},
      {"@topic 18\n", 1, 8, "from 1 to 17"},
      {"@topic 0\n", 1, 8, "from 1 to 17"},
      {"@program 7\n", 1, 10, "degree program number from 1 to 6"},
      {"@program one\n", 1, 10, "from 1 to 6"},
      {"@record 0\n", 1, 9, "from 1 to 958699"},
      {"@record -4\n", 1, 9, "from 1 to 958699"},
      {"@record 958700\n", 1, 9, "past 958699"},
      {"@record 99999999999999999999999\n", 1, 9, "past 958699"},
      {"@record 958699\na\nb\n@size 67108864\n", 3, 1, "past 958699"},
      {"@record 958699\na\n", 2, 1, "the file would be 67108930 bytes, past the largest"},
      {"@record 1 2\n", 1, 11, "takes one argument"},
      {"@title 1\n", 1, 8, "takes no argument"},
      {"@size\n", 1, 6, "file length"},
      {"@size 12k\n", 1, 7, "file length"},
      {"@size 67108865\n", 1, 7, "file length"},
      {"@size 1\n@size 2\n", 2, 1, "given twice (first on line 1)"},
      {"# é\n  ☺ é\\\n", 2, 6, "bad escape"},  // columns count characters, not bytes
  };
  for (const Case& c : cases) {
    hbfile::BuildResult result = buildRecordFile(c.source);
    // Fatal, since the code below reads the first error. It also shows that one mistake does not
    // bring follow-up errors.
    ASSERT_EQ(result.errors.size(), 1u) << c.source;
    const hbfile::SourceError& e = result.errors.front();
    EXPECT_EQ(e.line, c.line) << c.source;
    EXPECT_EQ(e.column, c.column) << c.source;
    EXPECT_NE(e.message.find(c.message), std::string::npos) << c.source << " -> " << e.message;
    // A failed build gives no bytes at all, not the part that was sound.
    EXPECT_TRUE(result.bytes.empty()) << c.source;
  }
}

// A text that outgrows its room is told by texts, as the preparer plans them, after the
// record that two lines claim: which text ran into which, and how far.
TEST(BuildRecordFile, TellsWhichTextOutgrewItsRoom) {
  auto lines = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "line\n";
    return text;
  };
  const std::string topic5 = "topic 5 \"EARNING COLLEGE CREDIT FOR PREVIOUS LEARNING\"";
  // The errors are complete texts, and the whole list is compared, so a missing, extra or
  // reordered error fails the row.
  struct Case {
    std::string what;
    std::string source;
    std::vector<std::string> errors;  // "line:column: message", all of them
  };
  const std::vector<Case> cases = {
      {"into the next text, placed after it",
       "@topic 5\n" + lines(12) + "@topic 6\nx\n",
       {"15:1: record 230 is already placed by line 13; " + topic5 +
        " needs 12 records, and its room (records 219 to 229) holds 11; it runs into topic 6 at "
        "record 230"}},
      {"into the next text, placed before it",
       "@topic 6\nx\n@topic 5\n" + lines(12),
       {"15:1: record 230 is already placed by line 2; " + topic5 +
        " needs 12 records, and its room (records 219 to 229) holds 11; it runs into topic 6 at "
        "record 230"}},
      {"once, however many records it overlaps",
       "@topic 5\n" + lines(13) + "@topic 6\nx\ny\n",
       {"16:1: record 230 is already placed by line 13; " + topic5 +
            " needs 13 records, and its room (records 219 to 229) holds 11; it runs into topic 6 "
            "at record 230",
        "17:1: record 231 is already placed by line 14"}},
      {"the title page, into topic 1",
       "@title\n" + lines(119) + "@topic 1\nx\n",
       {"122:1: record 119 is already placed by line 120; the title page needs 119 records, and "
        "its room (records 1 to 16) holds 16; it runs into topic 1 at record 119"}},
      {"the title page, into records no text reads",
       "@record 18\nx\n@title\n" + lines(18),
       {"21:1: record 18 is already placed by line 2; the title page needs 18 records, and its "
        "room (records 1 to 16) holds 16; it runs on past record 16"}},
      {"a topic, into the degree programs",
       "@topic 17\n" + lines(25) + "@program 2\nx\n",
       {"28:1: record 622 is already placed by line 26; topic 17 \"TUITION AND FEES FOR "
        "1990-91\" needs 25 records, and its room (records 598 to 621) holds 24; it runs into "
        "program 2 at record 622"}},
      {"a program, into the next",
       "@program 6\n" + lines(43) + "@program 1\nx\n",
       {"46:1: record 765 is already placed by line 44; program 6 \"BUSINESS ADMINISTRATION WITH "
        "MANAGEMENT OPTION\" needs 43 records, and its room (records 723 to 764) holds 42; it "
        "runs into program 1 at record 765"}},
      {"the last text, past the last record read",
       "@record 32768\nx\n@program 1\n" + lines(32004),
       {"32007:1: record 32768 is already placed by line 2; program 1 \"GENERAL STUDIES\" needs "
        "32004 records, and its room (records 765 to 32767) holds 32003; it runs on past record "
        "32767"}},
      // Overlaps that no text's growth explains keep to records.
      {"lines placed by record",
       "a\nb\n@record 1\nc\n",
       {"4:1: record 1 is already placed by line 1"}},
      {"a text placed twice",
       "@topic 5\na\n@topic 5\nb\n",
       {"4:1: record 219 is already placed by line 2"}},
      {"a text that keeps to its room",
       "@record 225\nq\n@topic 5\n" + lines(7),
       {"10:1: record 225 is already placed by line 2"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> errors;
    for (const hbfile::SourceError& e : buildRecordFile(c.source).errors) {
      errors.push_back(std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.message);
    }
    EXPECT_EQ(errors, c.errors) << c.what;
  }
}

TEST(BuildRecordFile, ReportsEveryFaultyLineNotJustTheFirst) {
  hbfile::BuildResult result = buildRecordFile("a\\q\nfine\n€\n@nope\n");
  ASSERT_EQ(result.errors.size(), 3u);
  EXPECT_EQ(result.errors[0].line, 1u);
  EXPECT_EQ(result.errors[1].line, 3u);
  EXPECT_EQ(result.errors[2].line, 4u);
}

TEST(BuildRecordFile, LinesAfterABadPositionDirectiveRaiseNoOverlapErrors) {
  // The lines under "@topic 99" have no known place; they must not collide with record 1.
  hbfile::BuildResult result = buildRecordFile("a\nb\n@topic 99\nc\nd\n");
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].line, 3u);
}

TEST(BuildRecordFile, ReportsRunningPastTheLastRecordOnce) {
  hbfile::BuildResult result = buildRecordFile("@record 958699\na\nb\nc\nd\n@size 67108864\n");
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].line, 3u);
}

TEST(BuildRecordFile, StopsListingAfterManyErrors) {
  std::string source;
  for (int i = 0; i < 1000; ++i) source += "\\q\n";
  hbfile::BuildResult result = buildRecordFile(source);
  EXPECT_FALSE(result.ok());
  // The test sets an upper bound on the list, not its exact length. The build must still count as
  // failed when errors are left out.
  EXPECT_LE(result.errors.size(), 100u);
}

// ---- Dump and the round trip --------------------------------------------------------------

void expectRoundTrip(const std::string& file, const std::string& label) {
  // The assertions here leave this helper but not its caller, so a loop that should stop at the
  // first failure must ask HasFatalFailure itself.
  hbfile::DumpResult dumped = dumpRecordFile(file);
  ASSERT_FALSE(dumped.error) << label << ": " << *dumped.error;
  hbfile::BuildResult rebuilt = buildRecordFile(dumped.source);
  // The text after the macro is evaluated only when the assertion fails, so errors[0] is not read
  // from an empty list.
  ASSERT_TRUE(rebuilt.ok()) << label << ": line " << rebuilt.errors[0].line << ":"
                            << rebuilt.errors[0].column << ": " << rebuilt.errors[0].message << "\n"
                            << dumped.source;
  ASSERT_EQ(rebuilt.bytes.size(), file.size()) << label;
  // Compares inside ASSERT_TRUE because ASSERT_EQ would print both byte strings on failure, and
  // some of these files are very large.
  ASSERT_TRUE(rebuilt.bytes == file) << label << "\n" << dumped.source;
}

TEST(DumpRecordFile, WritesReadableSource) {
  // Record 2 is all NUL, so the dump skips it and names record 3. Trailing blanks are dropped
  // because the build pads them back, and 210 bytes are three full records, so no @size is needed.
  std::string file =
      blanksTo70("#Title \\ \x82") + std::string(70, '\0') + blanksTo70(std::string("bell\x07", 5));
  EXPECT_EQ(dumpRecordFile(file).source,
            "# title page\n"
            "@record 1\n"
            "\\#Title \\\\ \xC3\xA9\n"  // 0x82 is é in code page 437
            "@record 3\n"
            "bell\\x07\n");
}

TEST(DumpRecordFile, RoundTripsEveryByteInEveryPosition) {
  // Three passes over the 256 byte values, starting at 0, 85 and 170, put a value at different
  // places in its record. The 768 bytes make 10 full records and a partial one of 68.
  std::string file;
  for (int shift = 0; shift < 3; ++shift) {
    for (int code = 0; code < 256; ++code) {
      file += static_cast<char>((code + shift * 85) % 256);
    }
  }
  expectRoundTrip(file, "all bytes");
  // Puts each byte value at the start of a line, where characters such as # and @ have a meaning
  // in the source and need an escape.
  for (int code = 0; code < 256; ++code) {
    expectRoundTrip(std::string(1, static_cast<char>(code)) + "x",
                    "leading " + std::to_string(code));
  }
}

TEST(DumpRecordFile, RoundTripsAwkwardShapes) {
  const std::string blanks(70, ' ');
  const std::string nuls(70, '\0');
  struct Case {
    std::string label;
    std::string file;
  };
  // A source line builds to a full 70 bytes padded with blanks, so these shapes test what that
  // would lose: lengths that are no multiple of 70, NUL bytes after text, and NUL records at the
  // end. In "blanks then NULs", 3 letters, 3 blanks and 64 NULs fill one record, and the NULs must
  // not return as blanks.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"one NUL", std::string(1, '\0')},
      {"one blank", " "},
      {"one letter", "a"},
      {"69 bytes", std::string(69, 'q')},
      {"70 blanks", blanks},
      {"71 bytes", blanks + "z"},
      {"71 bytes, blank tail", std::string(70, 'z') + " "},
      {"140 bytes", blanks + blanks},
      {"blanks then NULs", "abc   " + std::string(64, '\0')},
      {"blanks then NULs, partial", "abc   " + std::string(10, '\0')},
      {"NUL then blanks", std::string(3, '\0') + std::string(67, ' ')},
      {"all-NUL gap", blanksTo70("a") + nuls + nuls + blanksTo70("b")},
      {"trailing NUL records", blanksTo70("a") + nuls + nuls},
      {"trailing NUL bytes", blanksTo70("a") + std::string(5, '\0')},
      {"only NUL records", nuls + nuls + nuls},
      {"markers", blanksTo70("MMM") + blanksTo70("PPP") + blanksTo70("SSS")},
      {"leading # and @", blanksTo70("#x") + blanksTo70("@record 3") + blanksTo70("\\#")},
      {"backslashes", std::string(70, '\\')},
      {"last record number", std::string(32767 * 70 - 1, '\0') + "e"},
  };
  for (const Case& c : cases) expectRoundTrip(c.file, c.label);
}

// Files drawn from the bytes that matter most to the source syntax, and from all bytes.
std::string randomFile(std::mt19937& random) {
  // The length of 15 has to be given because the first byte is NUL. The set holds escape and
  // directive characters, marker letters, line ends and bytes above 127.
  static const std::string telling = std::string("\0 #@\\xMPS\r\n\t\x7F\xFF\xC9", 15);
  std::uniform_int_distribution<int> recordsOf(0, 6);
  std::uniform_int_distribution<int> style(0, 5);
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<std::size_t> pick(0, telling.size() - 1);
  std::uniform_int_distribution<int> tail(0, 69);
  std::string file;
  const int records = recordsOf(random);
  for (int r = 0; r < records; ++r) {
    std::string record(70, '\0');
    switch (style(random)) {
      case 0:
        break;  // all NUL
      case 1:
        for (char& c : record) c = static_cast<char>(any(random));
        break;
      case 2:
        for (char& c : record) c = telling[pick(random)];
        break;
      case 3: {  // text, then blanks, then NULs
        // The two lengths are drawn apart and may add up to more than 70. Text 10 and blanks 20
        // leave 40 NULs, while text 50 and blanks 40 give 20 blanks and no NUL.
        int text = tail(random);
        int blanks = tail(random);
        for (int i = 0; i < 70; ++i) {
          record[i] = i < text ? static_cast<char>('a' + i % 26) : i < text + blanks ? ' ' : '\0';
        }
        break;
      }
      case 4:
        record.assign(70, ' ');
        break;
      default:
        // Mixes blanks and NULs at about 200 to 56, so runs of either end at places that
        // trailing-blank handling must keep.
        for (char& c : record) c = static_cast<char>(any(random) < 200 ? ' ' : 0);
    }
    file += record;
  }
  // Half of the files that are not empty lose up to 69 bytes. They hold at least one full record
  // here, so the subtraction cannot wrap below zero.
  if (!file.empty() && style(random) < 3) {
    file.resize(file.size() - static_cast<std::size_t>(tail(random)));  // a partial last record
  }
  // Comes after the cut, so the NULs can fill up a partial record and run on into a new one.
  if (style(random) == 0) file += std::string(static_cast<std::size_t>(tail(random)), '\0');
  return file;
}

TEST(DumpRecordFile, DumpThenBuildGivesTheSameBytesForGeneratedFiles) {
  std::mt19937 random(20240101);
  for (int round = 0; round < 3000; ++round) {
    expectRoundTrip(randomFile(random), "round " + std::to_string(round));
    // Stops at the first failing round, whose label names it; the fixed seed makes the same file
    // come up again.
    if (HasFatalFailure()) return;
  }
}

TEST(DumpRecordFile, KeepsANulTailPastTheLastRecordNumber) {
  // The NULs fill records 2 to 32768, one more than the browser can number, so the tail must
  // survive through the file length.
  std::string file = blanksTo70("a") + std::string(32767 * 70, '\0');
  expectRoundTrip(file, "NUL tail past record 32767");
}

TEST(DumpRecordFile, KeepsTextPastTheBrowsersLastRecord) {
  // The browser never reads there, but the file still comes back byte for byte.
  expectRoundTrip(std::string(32767 * 70, ' ') + "x", "text past record 32767");
  // At 67108864 bytes the last byte is the fourth of record 958699, so this also tests a partial
  // record at the very end of the allowed range.
  std::string largest(hbfile::largestFileSize, '\0');
  largest.back() = 'z';
  expectRoundTrip(largest, "the largest file, text in its last byte");
}

TEST(DumpRecordFile, RefusesAFileLargerThanTheToolHandles) {
  // One byte more than the size that passes above, which pins the limit from both sides.
  EXPECT_TRUE(dumpRecordFile(std::string(hbfile::largestFileSize + 1, '\0')).error);
}

// ---- Never crashing -----------------------------------------------------------------------

TEST(BuildRecordFile, SurvivesRandomSource) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<int> length(0, 400);
  // Fragments that can join into whole directives, escapes and numbers, such as "@topic " followed
  // by "17", which raw bytes would hardly ever form.
  static const std::vector<std::string> pieces = {
      "@title\n", "@topic ", "@program ", "@record ", "@size ", "\\x",  "\\",  "\n",  "#",   "@",
      "32767",    "0",       "17",        "€",        "é",      "\r\n", "PPP", "SSS", "MMM", " "};
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string source;
    int n = length(random);
    for (int i = 0; i < n; ++i) {
      // Even rounds use raw bytes, mostly invalid UTF-8; odd rounds join fragments and so get
      // further into the directives.
      if (round % 2 == 0) {
        source += static_cast<char>(any(random));
      } else {
        source += pieces[piece(random)];
      }
    }
    hbfile::BuildResult result = buildRecordFile(source);
    // The outcome is not known beforehand, so the test holds the build to its two allowed results:
    // a file within the size limit, or errors and no bytes.
    if (result.ok()) {
      EXPECT_LE(result.bytes.size(), hbfile::largestFileSize);
    } else {
      EXPECT_TRUE(result.bytes.empty());
      for (const auto& e : result.errors) {
        // Lines and columns count from 1, so a zero would mean an error without a place.
        EXPECT_GE(e.line, 1u);
        EXPECT_GE(e.column, 1u);
      }
    }
  }
}

}  // namespace
