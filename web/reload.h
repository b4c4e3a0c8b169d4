#pragma once
// A reload on SIGHUP: the server re-executes its program, from the path it was started
// from, with the same arguments, in the same process. What the new program needs in order
// to go on where the old one stopped is carried across the exec: the listening sockets
// (never closed, so no connection is refused meanwhile), the reports channel that the
// running sessions write to, the HTTP connections waiting for a request, and the sessions
// with their counts. The sessions themselves are the process's children, which an exec
// keeps.
//
// A successful exec leaves nothing to fall back on, so the new program is first run in a
// check-only mode with the same arguments (HANDBOOK_RELOAD_CHECK=1): it checks what a start
// would check (the options, the handbook), says that it can take over from this program's
// state, and exits. Only then does the server exec; an exec that fails all the same
// returns, and the server serves on.
//
// The state goes in a memfd that the new program finds in HANDBOOK_RELOAD_STATE, as lines
// of text (see encodeReloadState).

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

inline constexpr const char* reloadStateVariable = "HANDBOOK_RELOAD_STATE";
inline constexpr const char* reloadCheckVariable = "HANDBOOK_RELOAD_CHECK";

// The form of the state this program writes, and the line its check prints.
inline constexpr int reloadStateVersion = 1;
std::string reloadCheckLine();

// An HTTP connection carried over: its descriptor, which listener took it, whether it
// lingers after its last answer, and the bytes of a request already read.
struct CarriedConnection {
  int descriptor = -1;
  bool metrics = false;
  bool lingering = false;
  std::string buffered;
  friend bool operator==(const CarriedConnection&, const CarriedConnection&) = default;
};

struct ReloadState {
  int listener = -1;
  int metricsListener = -1;  // -1 without --metrics
  int reports = -1;          // the server's end of the reports channel
  int sessionReports = -1;   // the sessions' end, for the next spawner
  std::vector<CarriedConnection> connections;
  std::string sessions;  // SessionTable::save()'s lines
  friend bool operator==(const ReloadState&, const ReloadState&) = default;
};

std::string encodeReloadState(const ReloadState& state);
std::optional<ReloadState> decodeReloadState(std::string_view text);

// The state this process was started with by a reload, if it was: read, and the variable
// taken out of the environment, so that nothing started from here sees it. `error` says why
// a state named there could not be read.
std::optional<ReloadState> takeReloadState(std::string& error);

// The program's file as it was started, to re-execute: argv[0] made absolute, or found on
// PATH as a shell finds it; /proc/self/exe as it was at the start when neither works. A new
// file put at that path (a new inode) is what a reload runs.
std::string programPath(const char* argv0);

// The check run of the program at `path`: its pid, and the read end of its standard output
// (non-blocking, close-on-exec). Nothing, with errno set, when it could not be started.
struct CheckRun {
  pid_t pid = 0;
  int output = -1;
};
std::optional<CheckRun> startCheck(const std::string& path,
                                   const std::vector<std::string>& arguments);
// What the check's end says: nothing when the program can take over, else why not.
std::optional<std::string> checkVerdict(int status, std::string_view output);

// Keeps the state's descriptors open across the exec and execs `path` with `arguments`.
// Returns only when the exec failed: the errno, with every descriptor closed on exec again.
int execWithState(const std::string& path, const std::vector<std::string>& arguments,
                  const ReloadState& state);

}  // namespace web
