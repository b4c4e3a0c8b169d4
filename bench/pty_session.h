#pragma once
// A program running in a pty of its own, as a user's terminal would run it, with what it
// has written so far. Every wait here blocks in poll(2) with a deadline.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct SpawnOptions {
  std::string directory;                 // working directory; empty: the driver's
  std::vector<std::string> environment;  // NAME=VALUE set on top of the driver's own
  unsigned short rows = 25;
  unsigned short columns = 80;
};

class PtySession {
 public:
  PtySession(const std::vector<std::string>& command, const SpawnOptions& options);
  ~PtySession();  // ends the program if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  pid_t pid() const { return pid_; }
  // Everything read from the program so far.
  const std::string& output() const { return output_; }

  // Reads until `text` appears at or after `from`; false at the deadline or the end of
  // output. Returns where the text starts through `at`.
  bool readUntil(std::string_view text, std::size_t from, std::chrono::milliseconds limit,
                 std::size_t* at = nullptr);
  // Reads until nothing came for `quiet`, or `limit` passed.
  void readUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  // Reads until the output ends (the program and all it started have closed the pty);
  // false at the deadline.
  bool readToEnd(std::chrono::milliseconds limit);
  // Takes whatever is there without waiting.
  void readAvailable();

  void send(std::string_view bytes);

  // Hangs up (closes the master side) and waits for the program to end, killing it
  // after `limit`. Returns its wait status.
  int hangUp(std::chrono::milliseconds limit);

 private:
  // One read after waiting at most `wait`: false when nothing came.
  bool readSome(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;  // output ended (EOF or EIO)
  int status_ = -1;
  std::string output_;
};

// Counts the occurrences of `text` in `haystack` from `from` on.
std::size_t countOf(std::string_view haystack, std::string_view text, std::size_t from = 0);

// A temporary directory removed with everything in it when this goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes);

}  // namespace bench
