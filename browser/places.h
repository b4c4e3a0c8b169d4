#pragma once
// Every step of the browser that can fail, with the fixed number that an error report
// shows as its position. The numbers are part of what users report, so they never change
// when code moves; new places take new numbers.

#include <cstdint>

#include "console/runtime_error.h"

namespace browser {

enum class Place : std::uint16_t {
  // Start-up
  startColours = 10,
  openHandbook = 11,
  bindRecordText = 12,
  readListNumber = 13,
  readListTitle = 14,
  // Title page
  titleRecord = 20,
  titleLine = 21,
  titleFrame = 22,
  titleWait = 23,
  // General-topics menu
  generalEntries = 30,
  generalFrame = 31,
  generalPrompt = 32,
  generalInput = 33,
  generalSelection = 34,
  generalErrorScreen = 35,
  // Degree-programs menu
  programsHeading = 40,
  programsEntries = 41,
  programsFrame = 42,
  programsPrompt = 43,
  programsInput = 44,
  programsSelection = 45,
  programsErrorScreen = 46,
  // Topic viewer
  viewerRecord = 50,
  viewerLine = 51,
  viewerWait = 52,
  // Closing sequence
  closingText = 60,
  closingFrame = 61,
  closingWait = 62,
  closingFile = 63,
  closingCursor = 64,
};

inline void at(console::ErrorState& errors, Place place) noexcept {
  errors.markPlace(static_cast<std::uint16_t>(place));
}

}  // namespace browser
