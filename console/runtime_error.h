#pragma once
// The program's single way of failing: a numbered run-time error that unwinds to the top of
// the session, which reports it and ends the session.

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

// A raised run-time error. Where it was raised is the place its session had marked.
class RunTimeError : public std::exception {
 public:
  explicit RunTimeError(int code) noexcept : code_(code) {}
  int code() const noexcept { return code_; }
  const char* what() const noexcept override { return "run-time error"; }

 private:
  int code_;
};

// Raises a run-time error: it unwinds to the top of the session, which reports it on the
// screen and ends the session.
[[noreturn]] void fatalError(int code);

// The orderly end (`endProgram`): unwinds to the top of the session, which ends in order.
struct ProgramEnd {};
[[noreturn]] void endProgram();

// The run-time error state of one session: the place mark and the pending arithmetic
// fault. Each session owns one, so sessions never see each other's faults or places.
class ErrorState {
 public:
  // The step now running. The browser marks each step that can fail with a fixed number,
  // so an error report names the step rather than a source line. Marks are never undone
  // on the way out, so at the top of the session the mark is the failing step's.
  void markPlace(std::uint16_t place) noexcept { place_ = place; }
  std::uint16_t place() const noexcept { return place_; }

  // Arithmetic faults wait here until the next statement-end check. Only the first counts.
  void recordFault(int code) noexcept {
    if (pending_ == 0) pending_ = code;
  }
  int pendingFault() const noexcept { return pending_; }
  // Turns a pending fault into a run-time error; otherwise does nothing.
  void pollBreak();
  // The code a report shows for an error raised with `code`: a pending fault comes first,
  // and is taken.
  int takeReportedCode(int code) noexcept;

 private:
  std::uint16_t place_ = 0;
  int pending_ = 0;
};

// Writes the error report into the grid: attribute 7, one line advance, then
// "Error", the code, " at pgm-ctr:", the place, each number in number format.
void writeErrorReport(TextScreen& screen, int code, std::uint16_t place);

}  // namespace console
