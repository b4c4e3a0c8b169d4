#include "tools/hbfile/source_format.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "console/cp437.h"
#include "handbook/record_kind.h"
#include "handbook/record_map.h"

namespace hbfile {

namespace {

constexpr std::size_t recordSize = handbook::recordLength;
// Past this many errors the rest of a broken source is mostly echoes of the first ones.
constexpr std::size_t errorLimit = 100;

std::string codePointName(char32_t point) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string digits;
  for (std::uint32_t rest = point; rest != 0 || digits.size() < 4; rest >>= 4) {
    digits.insert(digits.begin(), hex[rest & 0xF]);
  }
  return "U+" + digits;
}

std::string byteEscape(std::uint8_t byte) {
  static constexpr char hex[] = "0123456789ABCDEF";
  return {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
}

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// The column of a byte offset: one per character, continuation bytes not counted.
std::size_t columnAt(std::string_view line, std::size_t offset) {
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The code page's non-ASCII glyphs, sorted, with their bytes: a binary search instead of
// a scan of the code page for each character of a large source.
class GlyphIndex {
 public:
  GlyphIndex() {
    for (int code = 0; code < 256; ++code) {
      const char32_t glyph = console::cp437Glyph(static_cast<std::uint8_t>(code));
      if (glyph < 0x80) continue;
      if (auto byte = console::cp437FromUnicode(glyph)) entries_.push_back({glyph, *byte});
    }
    std::sort(entries_.begin(), entries_.end());
  }
  std::optional<std::uint8_t> find(char32_t point) const {
    auto at = std::lower_bound(entries_.begin(), entries_.end(), std::pair{point, std::uint8_t{0}});
    if (at == entries_.end() || at->first != point) return std::nullopt;
    return at->second;
  }

 private:
  std::vector<std::pair<char32_t, std::uint8_t>> entries_;
};

std::optional<std::uint8_t> codeOf(char32_t point) {
  if (point < 0x80) return static_cast<std::uint8_t>(point);
  static const GlyphIndex index;
  return index.find(point);
}

struct LineFault {
  std::size_t column;
  std::string message;
};

// One text line as the bytes of its record, or the first fault in it.
std::optional<LineFault> convertText(std::string_view line, std::string& out) {
  std::size_t at = 0;
  std::size_t column = 1;
  if (line.size() >= 2 && line[0] == '\\' && (line[1] == '#' || line[1] == '@')) {
    out += line[1];
    at = 2;
    column = 3;
  }
  std::size_t start = column;  // where the character being converted begins
  while (at < line.size()) {
    start = column;
    const auto lead = static_cast<unsigned char>(line[at]);
    if (lead >= 0x20 && lead < 0x7F && lead != '\\') {  // plain ASCII, the bulk of any text
      out += static_cast<char>(lead);
      ++at;
      ++column;
      if (out.size() > recordSize) break;
      continue;
    }
    console::Utf8Step step = console::decodeUtf8(line.substr(at));
    if (!step.point) return LineFault{start, "invalid UTF-8"};
    const char32_t point = *step.point;
    at += step.length;
    ++column;
    if (point == U'\\') {
      if (at >= line.size()) {
        return LineFault{start,
                         "bad escape: a backslash ends the line (write \\\\ for a backslash)"};
      }
      const char next = line[at];
      if (next == '\\') {
        out += '\\';
        at += 1;
        column += 1;
      } else if (next == 'x') {
        int high = at + 1 < line.size() ? hexValue(line[at + 1]) : -1;
        int low = at + 2 < line.size() ? hexValue(line[at + 2]) : -1;
        if (high < 0 || low < 0) return LineFault{start, "bad escape: \\x takes two hex digits"};
        out += static_cast<char>(high * 16 + low);
        at += 3;
        column += 3;
      } else if (next == '#' || next == '@') {
        return LineFault{start, "bad escape: \\# and \\@ are escapes only at the start of a line"};
      } else {
        return LineFault{start,
                         "bad escape: a backslash is followed by \\, xHH, or at the start "
                         "of a line # or @"};
      }
    } else if (point < 0x20 || point == 0x7F) {
      const auto code = static_cast<std::uint8_t>(point);
      if (point == U'\r' && at == line.size()) {
        return LineFault{start, "carriage return at the end of the line (DOS line ends?); write " +
                                    byteEscape(code) + " to place code 13"};
      }
      return LineFault{start, "control character " + codePointName(point) +
                                  " in text; write it as " + byteEscape(code)};
    } else if (auto code = codeOf(point)) {
      out += static_cast<char>(*code);
    } else {
      return LineFault{start, "character " + codePointName(point) + " is not in code page 437"};
    }
    if (out.size() > recordSize) break;
  }
  if (out.size() > recordSize) {
    return LineFault{start,
                     "text longer than 70 characters: the record is full before "
                     "this character"};
  }
  return std::nullopt;
}

// A directive's argument as a whole number, or nullopt when it is not all digits. Huge
// numbers saturate: they are out of every range anyway.
std::optional<std::size_t> parseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::size_t ceiling = std::size_t{1} << 40;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min(ceiling, value * 10 + static_cast<std::size_t>(c - '0'));
  }
  return value;
}

class Builder {
 public:
  BuildResult run(std::string_view source);

 private:
  void takeLine(std::string_view line);
  void takeDirective(std::string_view line);
  void takeText(std::string_view line);
  void setPosition(int record) {
    next_ = record;
    reportedPast_ = false;
    runs_.push_back({lineNumber_, record, 0});
  }
  void setSize(std::size_t argColumn, std::string_view argument);
  void error(std::size_t column, std::string message);
  bool full() const { return result_.errors.size() >= errorLimit; }

  // The text lines that follow one position directive (or start the source): where they
  // start, and how many records they take.
  struct Run {
    std::size_t line;  // the directive's; 0 for the lines before any
    int first;
    int records;
  };
  // An overlap error, to be told in the preparer's terms once every run is known in full.
  struct Overlap {
    std::size_t error;
    std::size_t earlier;  // the run that placed the record first
    std::size_t later;
  };
  std::size_t runOfLine(std::size_t line) const;
  std::optional<std::string> outgrownRoom(const Run& run) const;
  void explainOverlaps();

  std::size_t lineNumber_ = 0;
  int next_ = 1;  // the record the next text line goes to; 0 after a bad position directive
  bool reportedPast_ = false;
  std::vector<Run> runs_ = {{0, 1, 0}};  // in source order
  std::vector<Overlap> overlaps_;
  // The line that placed each record; grown as records are placed, as most sources stay
  // well inside the browser's 32767.
  std::vector<std::size_t> placedBy_ = std::vector<std::size_t>(32768, 0);
  std::optional<std::size_t> size_;
  std::size_t sizeLine_ = 0;
  std::size_t highestRecordLine_ = 0;  // the line that placed the highest record so far
  BuildResult result_;
};

BuildResult Builder::run(std::string_view source) {
  constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  if (source.starts_with(byteOrderMark)) source.remove_prefix(byteOrderMark.size());
  while (!source.empty() && !full()) {
    std::size_t end = source.find('\n');
    std::string_view line = source.substr(0, end);
    source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
    ++lineNumber_;
    takeLine(line);
  }
  explainOverlaps();
  if (full() && !source.empty()) {
    result_.errors.back().message += " (too many errors; the rest of the source is not read)";
  }
  if (size_) result_.bytes.resize(*size_, '\0');
  if (result_.bytes.size() > largestFileSize) {
    lineNumber_ = highestRecordLine_;
    error(1, "the file would be " + std::to_string(result_.bytes.size()) +
                 " bytes, past the largest of " + std::to_string(largestFileSize) +
                 " (64 MiB): cut it with @size, or place less");
    std::stable_sort(result_.errors.begin(), result_.errors.end(),
                     [](const SourceError& a, const SourceError& b) { return a.line < b.line; });
  }
  if (!result_.ok()) result_.bytes.clear();
  return std::move(result_);
}

void Builder::error(std::size_t column, std::string message) {
  if (full()) return;
  result_.errors.push_back({lineNumber_, column, std::move(message)});
}

std::size_t Builder::runOfLine(std::size_t line) const {
  auto after = std::upper_bound(runs_.begin(), runs_.end(), line,
                                [](std::size_t at, const Run& run) { return at < run.line; });
  return static_cast<std::size_t>(after - runs_.begin()) - 1;
}

std::string roomName(const handbook::Room& room) {
  switch (room.kind) {
    case handbook::TextKind::titlePage:
      return "the title page";
    case handbook::TextKind::generalTopic:
      return "topic " + std::to_string(room.number);
    case handbook::TextKind::degreeProgram:
      return "program " + std::to_string(room.number);
  }
  return {};
}

// What a run that starts a text and goes past its room ran into, as the preparer plans a
// handbook: by texts and their rooms rather than by records.
std::optional<std::string> Builder::outgrownRoom(const Run& run) const {
  const auto& rooms = handbook::textRooms;
  auto room = std::find_if(rooms.begin(), rooms.end(),
                           [&](const handbook::Room& r) { return r.first == run.first; });
  const int last = run.first + run.records - 1;
  if (room == rooms.end() || last <= room->last) return std::nullopt;
  std::string told = roomName(*room);
  if (!room->title.empty()) told += " \"" + std::string(room->title) + "\"";
  told += " needs " + std::to_string(run.records) + " records, and its room (records " +
          std::to_string(room->first) + " to " + std::to_string(room->last) + ") holds " +
          std::to_string(room->records()) + "; ";
  // After the title page's room, records 17 to 118 belong to none: a run may stop there.
  auto next = room + 1;
  if (next != rooms.end() && next->first <= last) {
    return told + "it runs into " + roomName(*next) + " at record " + std::to_string(next->first);
  }
  return told + "it runs on past record " + std::to_string(room->last);
}

// The first overlap of a text that outgrew its room says so; its further overlaps, record
// by record, would only repeat it.
void Builder::explainOverlaps() {
  std::vector<bool> told(runs_.size(), false);
  for (const Overlap& overlap : overlaps_) {
    const std::size_t lower =
        runs_[overlap.earlier].first < runs_[overlap.later].first ? overlap.earlier : overlap.later;
    if (runs_[overlap.earlier].first == runs_[overlap.later].first || told[lower]) continue;
    if (auto why = outgrownRoom(runs_[lower])) {
      result_.errors[overlap.error].message += "; " + *why;
      told[lower] = true;
    }
  }
}

void Builder::takeLine(std::string_view line) {
  if (line.starts_with('#')) return;
  if (line.starts_with('@')) {
    takeDirective(line);
  } else {
    takeText(line);
  }
}

void Builder::takeDirective(std::string_view line) {
  std::size_t nameEnd = 1;
  while (nameEnd < line.size() && !isBlank(line[nameEnd])) ++nameEnd;
  std::string_view name = line.substr(1, nameEnd - 1);
  std::size_t argStart = nameEnd;
  while (argStart < line.size() && isBlank(line[argStart])) ++argStart;
  std::size_t argEnd = argStart;
  while (argEnd < line.size() && !isBlank(line[argEnd])) ++argEnd;
  std::string_view argument = line.substr(argStart, argEnd - argStart);
  std::size_t restStart = argEnd;
  while (restStart < line.size() && isBlank(line[restStart])) ++restStart;
  const std::size_t argColumn = columnAt(line, argStart);

  struct Range {
    std::string_view name;
    std::size_t highest;
    std::string_view what;
  };
  static constexpr std::array<Range, 3> ranges = {{
      {"topic", handbook::generalTopicMap.size(), "a general topic number"},
      {"program", handbook::degreeProgramMap.size(), "a degree program number"},
      {"record", lastPlaceableRecord, "a record number"},
  }};

  if (name == "size") {
    if (restStart < line.size()) {
      return error(columnAt(line, restStart), "@size takes one argument");
    }
    return setSize(argColumn, argument);
  }
  // A faulty position directive leaves the position unknown: the lines that follow belong
  // to a place the source failed to name, so they are placed nowhere (and raise no
  // overlap errors of their own).
  next_ = 0;
  if (name == "title") {
    if (!argument.empty()) return error(argColumn, "@title takes no argument");
    return setPosition(1);
  }
  auto range =
      std::find_if(ranges.begin(), ranges.end(), [&](const Range& r) { return r.name == name; });
  if (range == ranges.end()) {
    return error(1, name.empty() ? "a directive name must follow @"
                                 : "unknown directive (known: @title, @topic, @program, @record, "
                                   "@size)");
  }
  if (restStart < line.size()) {
    return error(columnAt(line, restStart), "@" + std::string(name) + " takes one argument");
  }
  std::string wanted = std::string(range->what) + " from 1 to " + std::to_string(range->highest);
  std::optional<std::size_t> number = parseNumber(argument);
  if (!number) return error(argColumn, "@" + std::string(name) + " needs " + wanted);
  if (range->name == "record" && *number > range->highest) {
    return error(argColumn, "record number past " + std::to_string(lastPlaceableRecord));
  }
  if (*number < 1 || *number > range->highest) {
    return error(argColumn, "@" + std::string(name) + " needs " + wanted);
  }
  const std::size_t index = *number - 1;
  if (range->name == "topic") {
    setPosition(handbook::firstRecordOf(handbook::generalTopicMap[index]));
  } else if (range->name == "program") {
    setPosition(handbook::firstRecordOf(handbook::degreeProgramMap[index]));
  } else {
    setPosition(static_cast<int>(*number));
  }
}

void Builder::setSize(std::size_t argColumn, std::string_view argument) {
  std::optional<std::size_t> bytes = parseNumber(argument);
  if (!bytes || *bytes > largestFileSize) {
    return error(argColumn,
                 "@size needs a file length in bytes from 0 to " + std::to_string(largestFileSize));
  }
  if (size_) {
    return error(1, "@size given twice (first on line " + std::to_string(sizeLine_) + ")");
  }
  size_ = *bytes;
  sizeLine_ = lineNumber_;
}

void Builder::takeText(std::string_view line) {
  std::string text;
  text.reserve(recordSize + 4);
  if (auto fault = convertText(line, text)) error(fault->column, std::move(fault->message));
  if (next_ == 0) return;
  if (next_ > lastPlaceableRecord) {
    if (!reportedPast_) error(1, "record number past " + std::to_string(lastPlaceableRecord));
    reportedPast_ = true;
    return;
  }
  const auto record = static_cast<std::size_t>(next_);
  if (record >= placedBy_.size()) placedBy_.resize(std::max(record + 1, placedBy_.size() * 2), 0);
  ++runs_.back().records;
  if (placedBy_[record] != 0) {
    const std::size_t errors = result_.errors.size();
    error(1, "record " + std::to_string(record) + " is already placed by line " +
                 std::to_string(placedBy_[record]));
    if (result_.errors.size() > errors) {
      overlaps_.push_back({errors, runOfLine(placedBy_[record]), runs_.size() - 1});
    }
  } else {
    placedBy_[record] = lineNumber_;
    std::string& bytes = result_.bytes;
    if (bytes.size() < record * recordSize) {
      bytes.resize(record * recordSize, '\0');
      highestRecordLine_ = lineNumber_;
    }
    text.resize(recordSize, ' ');
    bytes.replace((record - 1) * recordSize, recordSize, text);
  }
  ++next_;
}

// ---- Dump -----------------------------------------------------------------------------

// The source line of one record (or of the bytes of a partial last one). Trailing blanks
// are left to the build's padding; everything the build would not read back as itself is
// escaped.
void appendRecordLine(std::string& out, std::string_view record) {
  std::size_t length = record.find_last_not_of(' ');
  length = length == std::string_view::npos ? 0 : length + 1;
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<std::uint8_t>(record[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\' && !(i == 0 && (byte == '#' || byte == '@'))) {
      out += static_cast<char>(byte);  // plain ASCII stands for itself
    } else if (byte < 0x20 || byte == 0x7F) {
      out += byteEscape(byte);
    } else if (byte == '\\') {
      out += "\\\\";
    } else if (i == 0 && (byte == '#' || byte == '@')) {
      out += '\\';
      out += static_cast<char>(byte);
    } else {
      out += console::cp437Utf8(byte);
    }
  }
  out += '\n';
}

// A comment naming the text that starts at the record, to find one's way in a dump.
std::optional<std::string> landmarkAt(std::size_t record) {
  if (record == 1) return "# title page";
  auto find = [&](const auto& map, std::string_view kind) -> std::optional<std::string> {
    for (std::size_t i = 0; i < map.size(); ++i) {
      if (static_cast<std::size_t>(handbook::firstRecordOf(map[i])) == record) {
        return "# " + std::string(kind) + " " + std::to_string(i + 1) + ": " +
               std::string(map[i].title);
      }
    }
    return std::nullopt;
  };
  if (auto general = find(handbook::generalTopicMap, "general topic")) return general;
  return find(handbook::degreeProgramMap, "degree program");
}

}  // namespace

BuildResult buildRecordFile(std::string_view source) { return Builder().run(source); }

DumpResult dumpRecordFile(std::string_view bytes) {
  DumpResult result;
  if (bytes.size() > largestFileSize) {
    result.error = "file is longer than " + std::to_string(largestFileSize) + " bytes";
    return result;
  }
  std::string& out = result.source;
  out.reserve(bytes.size() + bytes.size() / 4);
  const std::size_t records = (bytes.size() + recordSize - 1) / recordSize;
  std::size_t lastWritten = 0;
  for (std::size_t record = 1; record <= records; ++record) {
    std::string_view text = bytes.substr((record - 1) * recordSize, recordSize);
    if (text.find_first_not_of('\0') == std::string_view::npos) continue;
    if (auto landmark = landmarkAt(record)) out += *landmark + '\n';
    if (lastWritten == 0 || record != lastWritten + 1) {
      out += "@record " + std::to_string(record) + '\n';
    }
    appendRecordLine(out, text);
    lastWritten = record;
  }
  if (bytes.size() != lastWritten * recordSize) {
    out += "@size " + std::to_string(bytes.size()) + '\n';
  }
  return result;
}

}  // namespace hbfile
