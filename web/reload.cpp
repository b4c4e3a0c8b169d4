/*
 * Hands a running server's state to the program that replaces it. The old program first runs the
 * new one as a check and judges its exit status and output; it then writes the state as text into
 * a memory file, keeps the descriptors it names open, and execs. The new program finds the file
 * through an environment variable, reads it and decodes it. Encoder and decoder must agree on
 * every line, and a change of form needs a new reloadStateVersion, which both the check and the
 * decoder compare.
 */
#include "web/reload.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "web/state_text.h"

extern char** environ;

namespace web {

namespace {

constexpr std::string_view kFirstLine = "handbook-reload";

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // A plain char may be negative, and shifting it would index outside the digits.
    auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

std::optional<std::string> unhex(std::string_view text) {
  // The encoder writes "-" for no bytes, because an empty word would leave the line one word
  // short.
  if (text == "-") return std::string();
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned byte = 0;
    auto [end, fault] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    // from_chars stops at the first character that is no digit without reporting a fault: "4g"
    // gives 4. Comparing the end refuses such a pair.
    if (fault != std::errc{} || end != text.data() + i + 2) return std::nullopt;
    out += static_cast<char>(byte);
  }
  return out;
}

bool descriptor(std::string_view word, int& fd) { return numberOf(word, fd) && fd >= 0; }

// This process's environment without either of the reload's variables, and with `added`
// (NAME=VALUE).
std::vector<std::string> environmentWith(const std::string& added) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    // The "=" keeps a variable whose longer name merely begins the same way.
    if (!text.starts_with(std::string(reloadStateVariable) + "=") &&
        !text.starts_with(std::string(reloadCheckVariable) + "=")) {
      out.emplace_back(text);
    }
  }
  out.push_back(added);
  return out;
}

// The pointers lead into `strings`, which must stay alive and unchanged until the exec or spawn is
// done. The closing null is how those calls find the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& text : strings) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

// The newline is part of what checkVerdict looks for: without it, "state 1" would also be found in
// "state 10".
std::string reloadCheckLine() {
  return "handbook: ready to take over, state " + std::to_string(reloadStateVersion) + "\n";
}

std::string encodeReloadState(const ReloadState& state) {
  std::string out = std::string(kFirstLine) + " " + std::to_string(reloadStateVersion) + "\n";
  out += "listener " + std::to_string(state.listener) + "\n";
  if (state.metricsListener >= 0) {
    out += "metrics-listener " + std::to_string(state.metricsListener) + "\n";
  }
  out += "reports " + std::to_string(state.reports) + " " + std::to_string(state.sessionReports) +
         "\n";
  for (const CarriedConnection& connection : state.connections) {
    // A public connection on descriptor 9 that has read "GE" becomes "connection 9 public waiting
    // 4745". Hex keeps spaces and newlines in the request from splitting the line.
    out += "connection " + std::to_string(connection.descriptor) + " " +
           (connection.metrics ? "metrics" : "public") + " " +
           (connection.lingering ? "lingering" : "waiting") + " " +
           (connection.buffered.empty() ? "-" : hex(connection.buffered)) + "\n";
  }
  out += state.sessions;
  return out;
}

// Strict on purpose of the format: a wrong version, an unknown line or a malformed word refuses
// the whole state, not just that line.
std::optional<ReloadState> decodeReloadState(std::string_view text) {
  ReloadState state;
  bool first = true;
  std::string_view line;
  while (takeLine(text, line)) {
    std::vector<std::string_view> word = wordsOf(line);
    if (first) {
      if (word.size() != 2 || word[0] != kFirstLine ||
          word[1] != std::to_string(reloadStateVersion)) {
        return std::nullopt;
      }
      first = false;
      continue;
    }
    if (word.empty()) continue;
    bool ok = true;
    if (word[0] == "listener") {
      ok = word.size() == 2 && descriptor(word[1], state.listener);
    } else if (word[0] == "metrics-listener") {
      ok = word.size() == 2 && descriptor(word[1], state.metricsListener);
    } else if (word[0] == "reports") {
      ok = word.size() == 3 && descriptor(word[1], state.reports) &&
           descriptor(word[2], state.sessionReports);
    } else if (word[0] == "connection") {
      CarriedConnection connection;
      std::optional<std::string> buffered;
      // The last term both decodes the bytes and tests the result, so `buffered` holds a value
      // whenever `ok` is true.
      ok = word.size() == 5 && descriptor(word[1], connection.descriptor) &&
           (word[2] == "public" || word[2] == "metrics") &&
           (word[3] == "waiting" || word[3] == "lingering") && (buffered = unhex(word[4]));
      if (ok) {
        connection.metrics = word[2] == "metrics";
        connection.lingering = word[3] == "lingering";
        connection.buffered = std::move(*buffered);
        state.connections.push_back(std::move(connection));
      }
    } else if (word[0] == "session" || word[0] == "count") {
      state.sessions.append(line) += '\n';
    } else {
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  // `first` is still true when the text was empty. A missing metrics listener is no fault, as the
  // encoder leaves its line out.
  if (first || state.listener < 0 || state.reports < 0 || state.sessionReports < 0) {
    return std::nullopt;
  }
  return state;
}

// An empty result means two things: with `error` untouched, there was no reload; with `error` set,
// the state was named but unusable.
std::optional<ReloadState> takeReloadState(std::string& error) {
  const char* named = std::getenv(reloadStateVariable);
  if (named == nullptr) return std::nullopt;
  // Copied before the variable is removed, since getenv's pointer need not outlast that.
  std::string value = named;
  ::unsetenv(reloadStateVariable);
  int fd = -1;
  if (!descriptor(value, fd)) {
    error = "the reload's state is not a descriptor: " + value;
    return std::nullopt;
  }
  std::string text;
  char block[4096];
  ssize_t got;
  // The writer's file offset came across the exec and stands at the end of the text, so a plain
  // read would find nothing. pread starts from 0 whatever the offset is.
  while ((got = ::pread(fd, block, sizeof block, static_cast<off_t>(text.size()))) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      error = "cannot read the reload's state: " + std::string(std::strerror(errno));
      ::close(fd);
      return std::nullopt;
    }
    text.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::optional<ReloadState> state = decodeReloadState(text);
  if (!state) error = "the reload's state cannot be read";
  return state;
}

std::string programPath(const char* argv0) {
  // A relative name is resolved against the working directory of this moment, so call this before
  // anything changes it.
  const std::string name = argv0 ? argv0 : "";
  if (name.find('/') != std::string::npos) {
    if (name.front() == '/') return name;
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) != nullptr) return std::string(here) + "/" + name;
  } else if (!name.empty()) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
      std::size_t colon = dirs.find(':');
      std::string dir(dirs.substr(0, colon));
      // An empty PATH entry means the working directory.
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        // A relative entry goes round once more: "bin/handbook" now has a slash, so the first
        // branch puts the working directory before it.
        return candidate.front() == '/' ? candidate : programPath(candidate.c_str());
      }
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
  }
  char exe[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  return length > 0 ? std::string(exe, static_cast<std::size_t>(length)) : name;
}

std::optional<CheckRun> startCheck(const std::string& path,
                                   const std::vector<std::string>& arguments) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The file actions run in this order: the pipe must be on standard output before the descriptors
  // above standard error are closed. The duplicate is not close-on-exec, so it survives into the
  // program.
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // None of the server's descriptors: its sockets are not all close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // Blocked and ignored signals are inherited through an exec, and the server blocks several and
  // ignores SIGPIPE. The check starts with none blocked and the default actions.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> argv = arguments;
  std::vector<std::string> envp = environmentWith(std::string(reloadCheckVariable) + "=1");
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envpPointers = pointers(envp);
  pid_t pid = 0;
  int failure = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argvPointers.data(),
                              envpPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(output[1]);
  if (failure != 0) {
    ::close(output[0]);
    // posix_spawn returns its error instead of setting errno. It is stored after the closes, which
    // could overwrite it.
    errno = failure;
    return std::nullopt;
  }
  return CheckRun{pid, output[0]};
}

std::optional<std::string> checkVerdict(int status, std::string_view output) {
  if (WIFSIGNALED(status)) {
    return "its check was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           ::strsignal(WTERMSIG(status)) + ")";
  }
  // The exit status has a meaning only once an end by signal is ruled out above.
  if (WEXITSTATUS(status) != 0) {
    return "its check ended with status " + std::to_string(WEXITSTATUS(status));
  }
  // Searched for, not compared whole, so the check may print other things around the line.
  if (output.find(reloadCheckLine()) == std::string_view::npos) {
    return "it did not say it can take over from this program";
  }
  return std::nullopt;
}

int execWithState(const std::string& path, const std::vector<std::string>& arguments,
                  const ReloadState& state) {
  int memory = ::memfd_create("handbook-reload", MFD_CLOEXEC);
  if (memory < 0) return errno;
  const std::string text = encodeReloadState(state);
  std::string_view left = text;
  while (!left.empty()) {
    ssize_t written = ::write(memory, left.data(), left.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      int error = errno;
      ::close(memory);
      return error;
    }
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  // Descriptor numbers stay the same across an exec, which is why the state can name them as plain
  // numbers. One left out of this list would be closed by its close-on-exec flag, and the new
  // program would be given a dead number.
  std::vector<int> carried = {memory, state.listener, state.reports, state.sessionReports};
  if (state.metricsListener >= 0) carried.push_back(state.metricsListener);
  for (const CarriedConnection& connection : state.connections) {
    carried.push_back(connection.descriptor);
  }
  for (int fd : carried) ::fcntl(fd, F_SETFD, 0);
  std::vector<std::string> argv = arguments;
  std::vector<std::string> envp =
      environmentWith(std::string(reloadStateVariable) + "=" + std::to_string(memory));
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envpPointers = pointers(envp);
  ::execve(path.c_str(), argvPointers.data(), envpPointers.data());
  // Reached only when the exec failed. errno is saved before the calls below can change it, and
  // the flags go back so that programs started later do not inherit these descriptors.
  const int error = errno;
  for (int fd : carried) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::close(memory);
  return error;
}

}  // namespace web
