#include "browser/session.h"

namespace browser {

Session::Session(console::FrontEnd& frontEnd, SessionOptions options)
    : frontEnd_(frontEnd),
      options_(std::move(options)),
      keys_(frontEnd_, screen_, options_.idleLimit) {}

console::SessionEnd Session::run() {
  if (end_) return *end_;
  console::SessionEnd end = console::SessionEnd::orderly;
  try {
    Browser browser{screen_, keys_, files_, errors_, options_.handbookPath, options_.ifMissing};
    runBrowser(browser);
  } catch (const console::ProgramEnd&) {
    end = console::SessionEnd::orderly;
  } catch (const console::RunTimeError& error) {
    console::writeErrorReport(screen_, errors_.takeReportedCode(error.code()), errors_.place());
    end = console::SessionEnd::runTimeError;
  } catch (const console::InputEnded&) {
    end = console::SessionEnd::inputEnded;
  } catch (const console::IdleLimitReached&) {
    end = console::SessionEnd::idle;
  }
  files_.closeAllRecordFiles();
  end_ = end;
  frontEnd_.end(screen_, end);
  return end;
}

}  // namespace browser
