#pragma once
// The program's single way of failing: a numbered run-time error that unwinds to the
// top-level entry, which reports it and ends the program.

#include <cstdint>
#include <exception>

namespace console {

class TextScreen;

// Run-time error codes raised anywhere in the program.
namespace err {
inline constexpr int notANumber = 2;
inline constexpr int outOfData = 4;
inline constexpr int argumentOutOfRange = 5;
inline constexpr int numberOutOfRange = 6;
inline constexpr int outOfMemory = 7;
inline constexpr int divisionByZero = 11;
inline constexpr int outOfTextSpace = 14;
inline constexpr int fieldTooWide = 50;
inline constexpr int otherFailure = 51;
inline constexpr int fileNotFound = 53;
inline constexpr int badFileMode = 54;
inline constexpr int fileAlreadyOpen = 55;
inline constexpr int deviceFailure = 57;
inline constexpr int badRecordNumber = 63;
inline constexpr int badFileName = 64;
inline constexpr int tooManyFiles = 67;
inline constexpr int writeProtected = 70;
inline constexpr int driveNotReady = 71;
inline constexpr int deviceIoError = 72;
inline constexpr int accessDenied = 75;
inline constexpr int pathNotFound = 76;
}  // namespace err

// The step of the program now running. The browser marks each step that can fail with a
// fixed number, so an error report names the step rather than a source line.
void markPlace(std::uint16_t place) noexcept;
std::uint16_t currentPlace() noexcept;

// Marks a step for the lifetime of the guard and puts the previous mark back afterwards.
class PlaceGuard {
 public:
  explicit PlaceGuard(std::uint16_t place) noexcept : saved_(currentPlace()) { markPlace(place); }
  ~PlaceGuard() { markPlace(saved_); }
  PlaceGuard(const PlaceGuard&) = delete;
  PlaceGuard& operator=(const PlaceGuard&) = delete;

 private:
  std::uint16_t saved_;
};

// A raised run-time error. It remembers the place that was marked when it was raised.
class RunTimeError : public std::exception {
 public:
  explicit RunTimeError(int code) noexcept : code_(code), place_(currentPlace()) {}
  int code() const noexcept { return code_; }
  std::uint16_t place() const noexcept { return place_; }
  const char* what() const noexcept override { return "run-time error"; }

 private:
  int code_;
  std::uint16_t place_;
};

// Raises a run-time error: it unwinds to the top-level entry, which reports it on the
// screen and ends the program.
[[noreturn]] void fatalError(int code);

// The orderly end (`endProgram`): unwinds to the top-level entry, which ends with status 0.
struct ProgramEnd {};
[[noreturn]] void endProgram();

// The terminal went away (end of input, hang-up): the top-level entry ends in order, status 1.
struct TerminalGone {};

// Arithmetic faults wait here until the next statement-end check. Only the first counts.
void recordFault(int code) noexcept;
int pendingFault() noexcept;
// Turns a pending fault into a run-time error; otherwise does nothing.
void pollBreak();

// Writes the error report into the grid: attribute 7, one line advance, then
// "Error", the code, " at pgm-ctr:", the place, each number in number format.
void writeErrorReport(TextScreen& screen, int code, std::uint16_t place);

}  // namespace console
