/*
 * Runs one browser from start to end and turns each way it can stop, by quitting, a run-time
 * error, the end of input or the idle limit, into a SessionEnd. The browser works on the session's
 * own members by reference, so the last screen and place are still here once the exception has
 * left it. Files are closed before the front end gets that screen.
 */
#include "browser/session.h"

namespace browser {

std::optional<int> checkHandbook(const SessionOptions& options) {
  handbook::OpenFileTable files;
  try {
    files.openRecordFile(handbookFileNumber, options.handbookPath, "R", handbookRecordLength,
                         handbook::NameRule::hostPath, options.ifMissing);
    files.closeRecordFile(handbookFileNumber);
  } catch (const console::RunTimeError& error) {
    return error.code();
  }
  return std::nullopt;
}

// The idle limit is read from `options_`, since the parameter has been moved from by then.
Session::Session(console::FrontEnd& frontEnd, SessionOptions options)
    : frontEnd_(frontEnd),
      options_(std::move(options)),
      keys_(frontEnd_, screen_, place_, options_.idleLimit) {}

console::SessionEnd Session::run() {
  if (end_) return *end_;
  console::SessionEnd end = console::SessionEnd::orderly;
  try {
    Browser browser{screen_, keys_, files_, errors_, options_.handbookPath, place_,
                    options_.ifMissing};
    runBrowser(browser);
  } catch (const console::ProgramEnd&) {
    end = console::SessionEnd::orderly;
  } catch (const console::RunTimeError& error) {
    // The report and the place both use this one code, so they agree.
    const int code = errors_.takeReportedCode(error.code());
    console::writeErrorReport(screen_, code, errors_.place());
    place_ = console::Whereabouts::runTimeError(code);
    end = console::SessionEnd::runTimeError;
  } catch (const console::InputEnded&) {
    end = console::SessionEnd::inputEnded;
  } catch (const console::IdleLimitReached&) {
    end = console::SessionEnd::idle;
  }
  files_.closeAllRecordFiles();
  end_ = end;
  frontEnd_.end(screen_, place_, end);
  return end;
}

}  // namespace browser
