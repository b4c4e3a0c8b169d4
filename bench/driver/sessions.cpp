// The browser and the curses peer on ptys of their own, taken to where a figure measures.

#include <stdexcept>

#include "bench/driver/driver.h"

namespace bench {

namespace {

constexpr std::string_view syncEnd = "\x1b[?2026l";
const std::string kHandBack = "\x1b[0m\x1b[r\x1b[?7h\x1b[?25h";

// Waits for the browser's next frame to be complete.
void awaitFrame(PtyProgram& session, std::size_t from, milliseconds limit, const char* what) {
  if (!session.readUntil(syncEnd, from, limit)) giveUp(session, std::string("no frame: ") + what);
}

// One key at a time, each waited for until its echo has been drawn. An echo changes one
// row, which goes out without the synchronized-output wrapper: the echo itself is waited for.
void echoKeys(PtyProgram& session, int keys, bool framed, milliseconds limit) {
  for (int i = 0; i < keys; ++i) {
    std::size_t mark = session.output().size();
    session.type("a");
    if (!session.readUntil("a", mark, limit)) giveUp(session, "no echo");
    // The browser's echo is one write; curses may take several.
    if (!framed) session.readUntilQuiet(milliseconds(20), limit);
  }
}

// Ends a session at its menu in order: Return alone, and for the browser a key at the
// closing screen. Then waits for the program to be gone.
void endAtMenu(PtyProgram& session, bool browser, milliseconds limit) {
  std::size_t mark = session.output().size();
  session.type("\r");
  if (browser) {
    awaitFrame(session, mark, limit, "closing screen");
    session.type(" ");
  }
  if (!session.readToEnd(limit)) giveUp(session, "the program did not end");
  session.hangUp(limit);
}

}  // namespace

const std::vector<std::string> kTerminal = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};

HandbookDir::HandbookDir(const std::string& handbookFile, std::optional<std::string> bytes) {
  writeFile(dir.file("HBFILE.RND"), bytes ? *bytes : readFile(handbookFile));
}

void requireStarted(const PtyProgram& program, const std::vector<std::string>& command) {
  if (!program.started()) throw std::runtime_error("cannot start " + command.at(0));
}

void giveUp(const PtyProgram& session, const std::string& what) {
  std::string tail =
      session.output().substr(session.output().size() > 300 ? session.output().size() - 300 : 0);
  for (char& c : tail) {
    if (static_cast<unsigned char>(c) < 32) c = '.';
  }
  throw std::runtime_error(what + " (last output: " + tail + ")");
}

void browserTo(PtyProgram& session, bool toMenu, milliseconds limit) {
  awaitFrame(session, 0, limit, "title page");
  if (!toMenu) return;
  std::size_t mark = session.output().size();
  session.type(" ");
  awaitFrame(session, mark, limit, "menu");
}

void cursesTo(PtyProgram& session, bool toMenu, milliseconds limit, milliseconds quiet) {
  if (!session.readUntil("PRESS ANY KEY", 0, limit)) giveUp(session, "no curses title page");
  session.readUntilQuiet(quiet, limit);
  if (!toMenu) return;
  std::size_t mark = session.output().size();
  session.type(" ");
  if (!session.readUntil("SELECT", mark, limit)) giveUp(session, "no curses menu");
  session.readUntilQuiet(milliseconds(100), limit);
}

void profiledRun(const std::vector<std::string>& prefix, const Target& target,
                 const std::string& handbook, int keys) {
  HandbookDir dir(handbook);
  std::vector<std::string> command = prefix;
  command.insert(command.end(), target.command.begin(), target.command.end());
  PtyProgram session(command, dir.path(), kTerminal);
  requireStarted(session, command);
  milliseconds limit(30000);
  if (target.browser) {
    browserTo(session, true, limit);
  } else {
    cursesTo(session, true, limit);
  }
  echoKeys(session, keys, target.browser, limit);
  endAtMenu(session, target.browser, limit);
}

SessionFrames::SessionFrames(const std::string& handbook) {
  writeFile(path, framesFile(recordJourney(handbook, "session")));
}

ProductRun runProduct(const std::string& handbookApp, const std::string& handbook,
                      const Journey& journey, const std::vector<std::string>& environment,
                      const std::vector<std::string>& prefix,
                      const std::function<void(std::size_t keys)>& rested) {
  HandbookDir dir(handbook);
  std::vector<std::string> argv = prefix;
  argv.push_back(handbookApp);
  PtyProgram program(argv, dir.path(), environment);
  requireStarted(program, argv);
  ProductRun run;
  std::size_t mark = 0;
  long writes = 1;  // the take-over
  auto frameDone = [&](const char* what) {
    if (!program.awaitIdle()) throw std::runtime_error(std::string("no rest after ") + what);
    std::string chunk = program.output().substr(mark);
    mark = program.output().size();
    std::size_t handBack = chunk.find(kHandBack);
    if (handBack != std::string::npos) chunk.resize(handBack);
    run.bytes.push_back(chunk.size());
    run.text.push_back(chunk);
    long now = program.writeCalls();
    if (now >= 0 && handBack == std::string::npos)
      run.mostWrites = std::max(run.mostWrites, now - writes);
    writes = now;
    if (rested) rested(run.bytes.size() - 1);
  };
  frameDone("the start");
  for (char key : journey.keys) {
    program.type(std::string(1, key));
    frameDone("a key");
  }
  // A browser that ended early sent nothing for the keys after, which the floors show up;
  // one that never ends has strayed from the journey.
  if (program.status() < 0) throw std::runtime_error(handbookApp + " did not end with the journey");
  return run;
}

}  // namespace bench
