/*
 * Raises errors as exceptions, holds arithmetic faults until they are polled, and writes the
 * report.
 */
#include "console/runtime_error.h"

#include "console/text_screen.h"

namespace console {

void fatalError(int code) { throw RunTimeError(code); }

void endProgram() { throw ProgramEnd{}; }

void ErrorState::pollBreak() {
  int code = pending_;
  // Cleared before the throw, or takeReportedCode would find the same fault again.
  pending_ = 0;
  if (code != 0) fatalError(code);
}

int ErrorState::takeReportedCode(int code) noexcept {
  int taken = pending_;
  pending_ = 0;
  // With fault 6 pending, an error raised with 2 is reported as 6.
  return taken != 0 ? taken : code;
}

void writeErrorReport(TextScreen& screen, int code, std::uint16_t place) {
  screen.setAttribute(7);
  screen.newLine();
  screen.writeBytes("Error");
  screen.writeBytes(formatNumber(code));
  screen.writeBytes(" at pgm-ctr:");
  screen.writeBytes(formatNumber(place));
}

}  // namespace console
