#pragma once
// Where each topic of the two built-in lists starts in the handbook file. The browser's
// built-in data and the preparer's tool both read this one table.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace handbook {

struct MapEntry {
  std::int16_t recordNumber;  // L: the text is read from record L + 2 on
  std::string_view title;
};

inline constexpr std::array<MapEntry, 17> generalTopicMap = {{
    {117, "INTRODUCTION"},
    {134, "TALMORE COLLEGE OF APPLIED STUDY"},
    {154, "THE CLN/TCAS PROGRAM DESIGN"},
    {197, "CLN/TCAS DEGREE PROGRAMS"},
    {217, "EARNING COLLEGE CREDIT FOR PREVIOUS LEARNING"},
    {228, "CREDIT FOR COURSES COMPLETED AT ANOTHER COLLEGE"},
    {250, "CREDIT FOR COMPLETION OF STANDARD EXAMINATIONS"},
    {293, "CREDIT FOR MILITARY OR INDUSTRIAL TRAINING"},
    {328, "CREDIT BY PORTFOLIO ASSESSMENT"},
    {369, "COMPUTER CONFERENCING"},
    {447, "LIBRARY AND INFORMATION RESOURCES"},
    {467, "FACULTY ADVISEMENT"},
    {490, "MATRICULATION"},
    {529, "EXAMINATIONS"},
    {544, "FINANCIAL AID"},
    {561, "OTHER ISSUES, POLICIES, AND THINGS IN GENERAL"},
    {596, "TUITION AND FEES FOR 1990-91"},
}};

inline constexpr std::array<MapEntry, 6> degreeProgramMap = {{
    {763, "GENERAL STUDIES"},
    {620, "BEHAVIORAL SCIENCE -- GENERAL INFORMATION"},
    {635, "BEHAVIORAL SCIENCE -- CRIMINAL JUSTICE"},
    {664, "BEHAVIORAL SCIENCE -- PSYCHOLOGY AND SOCIOLOGY"},
    {695, "BEHAVIORAL SCIENCE -- COMMUNITY MENTAL HEALTH"},
    {721, "BUSINESS ADMINISTRATION WITH MANAGEMENT OPTION"},
}};

// The first record a topic shows.
constexpr std::int16_t firstRecordOf(const MapEntry& entry) {
  return static_cast<std::int16_t>(entry.recordNumber + 2);
}

inline constexpr int titlePageRecords = 16;

// Record numbers are 16-bit: no record after this one is ever read.
inline constexpr int lastRecordNumber = 32767;

// Each text's room: from its first record up to the record before the next text starts,
// the last one's up to the last record read. A preparer plans a handbook by these; records
// 17 to 118 lie in no room and are read by nothing.
enum class TextKind { titlePage, generalTopic, degreeProgram };

struct Room {
  TextKind kind;
  int number;  // of the topic or program; 0 for the title page
  std::string_view title;
  int first;
  int last;
  constexpr int records() const { return last - first + 1; }
};

constexpr std::array<Room, 1 + generalTopicMap.size() + degreeProgramMap.size()> makeRooms() {
  std::array<Room, 1 + generalTopicMap.size() + degreeProgramMap.size()> rooms{};
  rooms[0] = {TextKind::titlePage, 0, {}, 1, titlePageRecords};
  std::size_t at = 1;
  for (std::size_t i = 0; i < generalTopicMap.size(); ++i) {
    rooms[at++] = {TextKind::generalTopic, static_cast<int>(i + 1), generalTopicMap[i].title,
                   firstRecordOf(generalTopicMap[i]), 0};
  }
  for (std::size_t i = 0; i < degreeProgramMap.size(); ++i) {
    rooms[at++] = {TextKind::degreeProgram, static_cast<int>(i + 1), degreeProgramMap[i].title,
                   firstRecordOf(degreeProgramMap[i]), 0};
  }
  std::sort(rooms.begin() + 1, rooms.end(),
            [](const Room& a, const Room& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < rooms.size(); ++i) {
    rooms[i].last = i + 1 < rooms.size() ? rooms[i + 1].first - 1 : lastRecordNumber;
  }
  return rooms;
}

// In the order of their records.
inline constexpr auto textRooms = makeRooms();

}  // namespace handbook
