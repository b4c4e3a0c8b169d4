#pragma once
// A session of the browser: one run from the title page to its end, on one front end.
//
// A session is a value. It owns its screen, its open files and its run-time error state,
// and is given the rest: the front end and the handbook's path. It never changes the
// working directory and shares nothing with other sessions, so sessions may run one after
// another or side by side in one process.

#include <optional>
#include <string>

#include "browser/browser.h"
#include "console/front_end.h"
#include "console/keyboard.h"
#include "console/runtime_error.h"
#include "console/text_screen.h"
#include "console/whereabouts.h"
#include "handbook/record_file.h"

namespace browser {

struct SessionOptions {
  // The handbook, opened exactly as named.
  std::string handbookPath = std::string(handbookFileName);
  // How long a wait for a key may last before the session ends; none: for ever.
  std::optional<console::Millis> idleLimit;
  // A missing handbook is error 53, unless it is to be created empty, as the PC program
  // did with its HBFILE.RND. Only the handbook by default is (when no --file names one): by
  // the terminal's session, or once by the server at its start, never by a web session,
  // so that a handbook deleted under the server never comes back empty.
  handbook::IfMissing ifMissing = handbook::IfMissing::fail;
};

// Opens the handbook as a session with these options does (a missing one is created
// empty where they say so) and closes it again: nothing when it can be opened, else the
// code of the run-time error a session would end with at start-up. A server checks once,
// before any session starts.
std::optional<int> checkHandbook(const SessionOptions& options);

class Session {
 public:
  Session(console::FrontEnd& frontEnd, SessionOptions options = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs the browser to its end: a run-time error is reported into the grid as the
  // console reports it, every record file is closed, and the front end is given the final
  // screen. Runs once; later calls return the same end at once.
  console::SessionEnd run();

  const console::TextScreen& screen() const { return screen_; }
  // Where the student is: at the last wait, or at the end.
  const console::Whereabouts& place() const { return place_; }
  const console::ErrorState& errors() const { return errors_; }
  std::size_t openFiles() const { return files_.openCount(); }

 private:
  console::FrontEnd& frontEnd_;
  SessionOptions options_;
  console::TextScreen screen_;
  console::Whereabouts place_;
  handbook::OpenFileTable files_;
  console::ErrorState errors_;
  console::Keyboard keys_;
  std::optional<console::SessionEnd> end_;
};

}  // namespace browser
