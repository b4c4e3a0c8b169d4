#pragma once
// Where each topic of the two built-in lists starts in the handbook file. The browser's
// built-in data and the preparer's tool both read this one table.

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

}  // namespace handbook
