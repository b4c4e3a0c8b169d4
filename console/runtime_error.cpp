#include "console/runtime_error.h"

#include <atomic>

#include "console/text_screen.h"

namespace console {

namespace {
std::uint16_t markedPlace = 0;
std::atomic<int> pending{0};
}  // namespace

void markPlace(std::uint16_t place) noexcept { markedPlace = place; }
std::uint16_t currentPlace() noexcept { return markedPlace; }

void fatalError(int code) { throw RunTimeError(code); }

void endProgram() { throw ProgramEnd{}; }

void recordFault(int code) noexcept {
  int none = 0;
  pending.compare_exchange_strong(none, code);
}

int pendingFault() noexcept { return pending.load(); }

void pollBreak() {
  int code = pending.exchange(0);
  if (code != 0) fatalError(code);
}

void writeErrorReport(TextScreen& screen, int code, std::uint16_t place) {
  int taken = pending.exchange(0);
  if (taken != 0) code = taken;
  screen.setAttribute(7);
  screen.newLine();
  screen.writeBytes("Error");
  screen.writeBytes(formatNumber(code));
  screen.writeBytes(" at pgm-ctr:");
  screen.writeBytes(formatNumber(place));
}

}  // namespace console
