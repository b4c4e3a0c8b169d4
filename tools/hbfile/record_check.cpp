/*
 * Lints the bytes of a handbook file against the built-in record map and returns findings; reading
 * the file and printing are left to the caller. The bytes are treated as fixed-length records
 * numbered from 1. One Checker per call holds the bytes, the mapped texts and the growing list of
 * findings. It examines the title page, then walks each text from its first record to its end
 * marker as the viewer would, and finally sorts what it gathered by record number.
 */
#include "tools/hbfile/record_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "console/cp437.h"
#include "handbook/record_kind.h"
#include "handbook/record_map.h"
#include "tools/hbfile/source_format.h"

namespace hbfile {

namespace {

using handbook::RecordKind;

constexpr std::size_t recordSize = handbook::recordLength;
// A page that starts on a cleared screen shows this many content lines above the
// prompt on row 24; from the next one on its first lines scroll away.
constexpr int linesPerPage = 23;
// Characters 6 and 61 of a title record lie under the sides of the frame.
constexpr std::array<std::size_t, 2> framedCharacters = {6, 61};

// The screen's control codes: written, they act instead of showing a glyph.
std::optional<std::string_view> controlCodeName(std::uint8_t code) {
  switch (code) {
    case 7:
      return "bell";
    case 9:
      return "tab";
    case 10:
      return "line advance";
    case 11:
      return "cursor home";
    case 12:
      return "clear screen";
    case 13:
      return "line advance";
    case 28:
      return "cursor right";
    case 29:
      return "cursor left";
    case 30:
      return "cursor up";
    case 31:
      return "cursor down";
    default:
      return std::nullopt;
  }
}

// One entry of the map, reduced to what the walk needs; subject is the label findings print, such
// as: general topic 1 "...".
struct Text {
  std::string subject;
  int first;     // the first record the viewer reads
  bool general;  // a general topic (as opposed to a degree program)
};

std::vector<Text> builtInTexts() {
  std::vector<Text> texts;
  // Generic, so that both maps can pass through it whatever their types; i + 1 makes the printed
  // numbers start at 1.
  auto add = [&](const auto& map, std::string_view kind, bool general) {
    for (std::size_t i = 0; i < map.size(); ++i) {
      texts.push_back({std::string(kind) + " " + std::to_string(i + 1) + " \"" +
                           std::string(map[i].title) + "\"",
                       handbook::firstRecordOf(map[i]), general});
    }
  };
  add(handbook::generalTopicMap, "general topic", true);
  add(handbook::degreeProgramMap, "degree program", false);
  return texts;
}

class Checker {
 public:
  // Both counts round up, so one byte beyond a whole record counts as a further record. The cap is
  // applied before the cast to int, which therefore cannot overflow however large the file is.
  // Only a view is kept: the caller's bytes must outlive the checker.
  explicit Checker(std::string_view bytes)
      : bytes_(bytes),
        records_(static_cast<int>(std::min<std::size_t>(
            (bytes.size() + recordSize - 1) / recordSize, handbook::lastRecordNumber))),
        fileRecords_((bytes.size() + recordSize - 1) / recordSize),
        texts_(builtInTexts()) {}

  std::vector<Finding> run();

 private:
  // Record n as the browser reads it: a short tail padded with NULs.
  std::string record(int number) const {
    // Record 1 starts at offset 0. The number must lie between 1 and records_: substr throws when
    // the offset is past the end, so callers test the number first.
    std::string text(bytes_.substr(static_cast<std::size_t>(number - 1) * recordSize, recordSize));
    text.resize(recordSize, '\0');
    return text;
  }
  void checkTitlePage();
  void checkFrame(int number, std::string_view text);
  void checkControlCodes(int number, const std::string& subject, std::string_view text);
  bool followText(const Text& text);  // true when it met a menu marker
  void checkPage(const Text& text, int first, int lines);
  const Text* textStartingAfter(int first) const;
  void add(Severity severity, int number, std::string subject, std::string message) {
    findings_.push_back({severity, number, std::move(subject), std::move(message)});
  }

  std::string_view bytes_;
  int records_;              // records the browser can read from the file (at most 32767)
  std::size_t fileRecords_;  // records in the file, a partial last one included
  std::vector<Text> texts_;
  std::vector<Finding> findings_;
};

std::vector<Finding> Checker::run() {
  checkTitlePage();
  bool menuReachable = false;
  for (const Text& text : texts_) {
    // followText stands first in the condition on purpose: with the operands swapped, degree
    // programs would be skipped and their faults never reported.
    if (followText(text) && text.general) menuReachable = true;
  }
  if (!menuReachable) {
    add(Severity::warning, 0, "general topics",
        "no menu marker in any general topic text: the degree-programs menu cannot be reached");
  }
  // Record 0 marks a finding about the file as a whole; its key puts it after all numbered ones.
  // The sort is stable, so findings on the same record keep the order in which they were made.
  std::stable_sort(findings_.begin(), findings_.end(), [](const Finding& a, const Finding& b) {
    auto key = [](const Finding& f) {
      return f.record == 0 ? handbook::lastRecordNumber + 1 : f.record;
    };
    return key(a) < key(b);
  });
  return std::move(findings_);
}

void Checker::checkTitlePage() {
  // A file shorter than the title page is checked as far as it goes; an empty one gives 0 and the
  // loop does not run.
  const int shown = std::min(handbook::titlePageRecords, records_);
  for (int number = 1; number <= shown; ++number) {
    std::string text = record(number);
    checkFrame(number, text);
    checkControlCodes(number, "title page", text);
  }
}

void Checker::checkFrame(int number, std::string_view text) {
  std::string hidden;
  for (std::size_t character : framedCharacters) {
    // Character positions count from 1, so 6 and 61 are indexes 5 and 60.
    auto code = static_cast<std::uint8_t>(text[character - 1]);
    if (code == ' ' || code == 0) continue;  // code 0 shows as a blank too
    if (!hidden.empty()) hidden += " and ";
    hidden += std::to_string(character) + " (\"" + std::string(console::cp437Utf8(code)) + "\")";
  }
  if (hidden.empty()) return;
  // The joining word enters only with a second entry, so finding it tells that both positions are
  // covered.
  const bool both = hidden.find(" and ") != std::string::npos;
  add(Severity::warning, number, "title page",
      std::string(both ? "characters " : "character ") + hidden + " not blank: the frame " +
          (both ? "covers them" : "covers it"));
}

// Makes at most one finding per record, listing every code in it: 7 at index 2 and 9 at index 9
// give "7 (bell) at character 3, 9 (tab) at character 10".
void Checker::checkControlCodes(int number, const std::string& subject, std::string_view text) {
  std::string found;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto code = static_cast<std::uint8_t>(text[i]);
    auto name = controlCodeName(code);
    if (!name) continue;
    if (count++ > 0) found += ", ";
    found += std::to_string(code) + " (" + std::string(*name) + ") at character " +
             std::to_string(i + 1);
  }
  if (count == 0) return;
  add(Severity::warning, number, subject,
      std::string(count == 1 ? "control code " : "control codes ") + found +
          (count == 1 ? ": it acts on the screen instead of showing"
                      : ": they act on the screen instead of showing"));
}

// Picks the lowest start strictly above first, whatever the order of texts_; null means no text
// starts later.
const Text* Checker::textStartingAfter(int first) const {
  const Text* next = nullptr;
  for (const Text& text : texts_) {
    if (text.first > first && (!next || text.first < next->first)) next = &text;
  }
  return next;
}

bool Checker::followText(const Text& text) {
  if (static_cast<std::size_t>(text.first) > fileRecords_) {
    add(Severity::error, text.first, text.subject,
        fileRecords_ == 0 ? "starts past the end of the file, which is empty"
                          : "starts past the end of the file, whose last record is " +
                                std::to_string(fileRecords_));
    return false;
  }
  const Text* next = textStartingAfter(text.first);
  bool metMenu = false;
  int pageFirst = 0;
  int pageLines = 0;
  for (int number = text.first;; ++number) {
    // Lines gathered since the last marker get no page check on this exit or the next, as no
    // prompt follows them. A menu marker met earlier still counts.
    if (next && number == next->first) {
      add(Severity::error, text.first, text.subject,
          "no end marker before " + next->subject + " begins at record " + std::to_string(number) +
              ": the viewer runs on into it");
      return metMenu;
    }
    // records_ is capped, so the first wording applies only when the file reaches the last
    // readable record. With 500 records, number 501 stops here and the message names record 500.
    if (number > records_) {
      add(Severity::error, text.first, text.subject,
          (number > handbook::lastRecordNumber
               ? std::string("no end marker up to record 32767")
               : "no end marker before the file ends at record " + std::to_string(records_)) +
              ": the browser would show NUL lines up to record 32767 and stop with error 63");
      return metMenu;
    }
    std::string line = record(number);
    RecordKind kind = handbook::classifyRecord(line);
    if (kind == RecordKind::contentLine) {
      // Only the first content line after a marker, or after the start, sets pageFirst; the later
      // ones just raise the count.
      if (pageLines++ == 0) pageFirst = number;
      checkControlCodes(number, text.subject, line);
      continue;
    }
    // Each marker waits for a key with what is on the screen; after it the screen starts
    // afresh (a cleared page, or the menu's picture).
    checkPage(text, pageFirst, pageLines);
    pageLines = 0;
    // A menu marker does not end the text: the walk goes on until an end marker or one of the
    // exits above.
    if (kind == RecordKind::menuMarker) metMenu = true;
    if (kind == RecordKind::endMarker) return metMenu;
  }
}

// For 25 lines from record 100 the finding names records 100 to 124 and says the first 2 scroll
// away; 23 lines or fewer, none included, pass silently.
void Checker::checkPage(const Text& text, int first, int lines) {
  if (lines <= linesPerPage) return;
  add(Severity::warning, first, text.subject,
      "page of " + std::to_string(lines) + " content lines (records " + std::to_string(first) +
          " to " + std::to_string(first + lines - 1) + "): its first " +
          std::to_string(lines - linesPerPage) + " scroll out of sight before the prompt (" +
          std::to_string(linesPerPage) + " fit)");
}

}  // namespace

std::vector<Finding> checkRecordFile(std::string_view bytes) { return Checker(bytes).run(); }

// Yields one line without a newline, such as "record 12: title page: warning: ..."; a finding with
// record 0 starts at its subject.
std::string describeFinding(const Finding& finding) {
  std::string line;
  if (finding.record > 0) line = "record " + std::to_string(finding.record) + ": ";
  line += finding.subject + ": ";
  line += finding.severity == Severity::error ? "error: " : "warning: ";
  line += finding.message;
  return line;
}

}  // namespace hbfile
