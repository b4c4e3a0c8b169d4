// callgrind and strace around the programs, and the counts read back from them.

#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "bench/driver/driver.h"

namespace bench {

// Takes the first event column after the colon, since std::stol stops at the next blank. A
// "totals:" line wins over "summary:", which only fills in while nothing has been found: "summary:
// 120" followed by "totals: 118" gives 118. With neither line the result is -1, which callers
// treat as a failed count.
long callgrindTotal(const std::string& file) {
  std::stringstream in(readFile(file));
  long total = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("totals:", 0) == 0 || (total < 0 && line.rfind("summary:", 0) == 0)) {
      total = std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

long instructions(const Target& target, const std::string& handbook, int keys,
                  const std::string& function) {
  TempDir out("hbbench");
  std::string file = out.file("callgrind.out");
  std::vector<std::string> prefix = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + file,
                                     "--log-file=" + out.file("valgrind.log")};
  // Callgrind then counts only between entering and leaving this function; an empty name counts
  // the whole program.
  if (!function.empty()) prefix.push_back("--toggle-collect=" + function);
  profiledRun(prefix, target, handbook, keys);
  // profiledRun has waited for the program to end by now, so the dump is complete, and `out` still
  // holds its directory.
  long total = callgrindTotal(file);
  // A renamed function would collect nothing and pass for free.
  if (total <= 0) throw std::runtime_error("callgrind collected nothing for '" + function + "'");
  return total;
}

std::map<std::string, long> systemCalls(
    const std::vector<std::string>& command,
    const std::function<void(const std::vector<std::string>&)>& run) {
  TempDir out("hbbench");
  std::string file = out.file("strace.out");
  std::vector<std::string> prefix = {"strace", "-f", "-qq", "-o", file};
  prefix.insert(prefix.end(), command.begin(), command.end());
  run(prefix);
  std::map<std::string, long> calls;
  std::stringstream in(readFile(file));
  for (std::string line; std::getline(in, line);) {
    // With -f a line may open with a process id: "1234 pread64(3, ..." is read from the "p" and
    // counted as pread64. A "<... resumed" line is skipped because its unfinished half was already
    // counted.
    std::size_t start = line.find_first_not_of("0123456789 ");
    if (start == std::string::npos || line.compare(start, 4, "<...") == 0) continue;
    std::size_t paren = line.find('(', start);
    // Signal lines start with "---" and exit lines with "+++"; neither is a call.
    if (paren == std::string::npos || line[start] == '-' || line[start] == '+') continue;
    ++calls[line.substr(start, paren - start)];
  }
  return calls;
}

// Subtracting the shorter run cancels the start-up calls, so `keys` must be the difference in keys
// between the two runs, and not zero.
std::string callsText(const std::map<std::string, long>& few,
                      const std::map<std::string, long>& many, int keys, double* total) {
  std::string text;
  *total = 0;
  for (const auto& [name, count] : many) {
    long extra = count - (few.count(name) ? few.at(name) : 0);
    if (extra == 0) continue;
    double perKey = static_cast<double>(extra) / keys;
    *total += perKey;
    text += (text.empty() ? "" : ", ") + name + " " + fixed(perKey, 2);
  }
  return text;
}

std::string commandOutput(const std::string& command) {
  std::string text;
  // pclose also waits for the command, so whatever files it writes are finished when this returns.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
    text.append(chunk, n);
  return text;
}

}  // namespace bench
