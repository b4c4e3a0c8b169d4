// Runs the browser, the scene programs and the record benchmark the way a user's terminal
// (or a profiler) would, and prints one tab-separated row per figure:
//   figure, measure, value, compared with, target, result (PASS, MISS or info).
// bench/run lays the rows out as a table.
//
//   bench_driver screens TERM_SCREENS CURSES_SCREENS HBFILE
//   bench_driver burst HANDBOOK HBFILE
//   bench_driver keys HANDBOOK CURSES_SCREENS HBFILE
//   bench_driver idle HANDBOOK CURSES_SCREENS HBFILE
//   bench_driver memory HANDBOOK CURSES_SCREENS HBFILE SESSIONS
//   bench_driver runaway HANDBOOK HBFILE
//   bench_driver records RECORD_BENCH
//   bench_driver hbfile SCRIPT BUILD_DIR

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/pty_session.h"
#include "handbook/record_kind.h"
#include "handbook/record_map.h"

namespace {

using bench::PtySession;
using bench::SpawnOptions;
using bench::TempDir;
using std::chrono::milliseconds;

constexpr std::string_view syncBegin = "\x1b[?2026h";
constexpr std::string_view syncEnd = "\x1b[?2026l";
constexpr std::string_view markerStart = "\x1b_hbbench;";
constexpr std::string_view markerEnd = "\x1b\\";

// ---------------------------------------------------------------------------------------
// Rows

struct Row {
  std::string figure;
  std::string measure;
  std::string value;
  std::string reference;
  std::string target;
  std::string result;
};

void emit(const Row& row) {
  std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", row.figure.c_str(), row.measure.c_str(),
              row.value.c_str(), row.reference.c_str(), row.target.c_str(), row.result.c_str());
  std::fflush(stdout);
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string verdict(bool pass) { return pass ? "PASS" : "MISS"; }

std::string ratioText(std::size_t part, std::size_t whole) {
  return whole > 0 ? fixed(static_cast<double>(part) / static_cast<double>(whole), 2) + "x" : "-";
}

std::string ratioText(double part, double whole) {
  return whole > 0 ? fixed(part / whole, 2) + "x" : "-";
}

// ---------------------------------------------------------------------------------------
// Sessions

SpawnOptions terminalOptions(const std::string& directory = {}) {
  SpawnOptions options;
  options.directory = directory;
  options.environment = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
  return options;
}

// A working directory holding a copy of the handbook, as the browser expects to find it.
struct HandbookDir {
  TempDir dir;
  explicit HandbookDir(const std::string& handbookFile, std::optional<std::string> bytes = {}) {
    bench::writeFile(dir.file("HBFILE.RND"), bytes ? *bytes : bench::readFile(handbookFile));
  }
};

[[noreturn]] void giveUp(const PtySession& session, const std::string& what) {
  std::string tail =
      session.output().substr(session.output().size() > 300 ? session.output().size() - 300 : 0);
  for (char& c : tail) {
    if (static_cast<unsigned char>(c) < 32) c = '.';
  }
  throw std::runtime_error(what + " (last output: " + tail + ")");
}

// Waits for the browser's next frame to be complete.
void awaitFrame(PtySession& session, std::size_t from, milliseconds limit, const char* what) {
  if (!session.readUntil(syncEnd, from, limit)) giveUp(session, std::string("no frame: ") + what);
}

// The browser at its title page, then (with `toMenu`) at the menu's line input.
void browserTo(PtySession& session, bool toMenu, milliseconds limit) {
  awaitFrame(session, 0, limit, "title page");
  if (!toMenu) return;
  std::size_t mark = session.output().size();
  session.send(" ");
  awaitFrame(session, mark, limit, "menu");
}

// The curses session draws no frame markers: its screens are recognised by their text.
void cursesTo(PtySession& session, bool toMenu, milliseconds limit,
              milliseconds quiet = milliseconds(100)) {
  if (!session.readUntil("PRESS ANY KEY", 0, limit)) giveUp(session, "no curses title page");
  session.readUntilQuiet(quiet, limit);
  if (!toMenu) return;
  std::size_t mark = session.output().size();
  session.send(" ");
  if (!session.readUntil("SELECT", mark, limit)) giveUp(session, "no curses menu");
  session.readUntilQuiet(milliseconds(100), limit);
}

// One key at a time, each waited for until its echo has been drawn.
void echoKeys(PtySession& session, int keys, bool framed, milliseconds limit) {
  for (int i = 0; i < keys; ++i) {
    std::size_t mark = session.output().size();
    session.send("a");
    if (framed) {
      awaitFrame(session, mark, limit, "echo");
    } else {
      if (!session.readUntil("a", mark, limit)) giveUp(session, "no curses echo");
      session.readUntilQuiet(milliseconds(20), limit);
    }
  }
}

// Ends a session at its menu in order: Return alone, and for the browser a key at the
// closing screen. Then waits for the program to be gone.
void endAtMenu(PtySession& session, bool browser, milliseconds limit) {
  std::size_t mark = session.output().size();
  session.send("\r");
  if (browser) {
    awaitFrame(session, mark, limit, "closing screen");
    session.send(" ");
  }
  if (!session.readToEnd(limit)) giveUp(session, "the program did not end");
  session.hangUp(limit);
}

// ---------------------------------------------------------------------------------------
// 1. Bytes per frame

struct Frame {
  std::string name;
  std::string text;
  std::size_t bytes = 0;
  std::size_t floor = 0;
  long writes = 0;
};

std::string visible(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    if (c == '\x1b') {
      text += "\\e";
    } else if (static_cast<unsigned char>(c) < 32) {
      text += "^" + std::string(1, static_cast<char>(c + 64));
    } else {
      text += c;
    }
  }
  return text;
}

std::vector<Frame> cutFrames(const std::string& output) {
  std::vector<Frame> frames;
  std::size_t previousEnd = 0;
  for (std::size_t at = output.find(markerStart); at != std::string::npos;
       at = output.find(markerStart, previousEnd)) {
    std::size_t close = output.find(markerEnd, at);
    if (close == std::string::npos) break;
    std::string fields = output.substr(at + markerStart.size(), close - at - markerStart.size());
    std::vector<std::string> parts;
    std::stringstream split(fields);
    for (std::string part; std::getline(split, part, ';');) parts.push_back(part);
    if (parts.size() == 3) {
      frames.push_back({parts[0], output.substr(previousEnd, at - previousEnd), at - previousEnd,
                        std::stoul(parts[1]), std::stol(parts[2])});
    }
    previousEnd = close + markerEnd.size();
  }
  return frames;
}

std::map<std::string, Frame> runScenes(const std::vector<std::string>& command) {
  PtySession session(command, terminalOptions());
  if (!session.readToEnd(milliseconds(20000))) giveUp(session, "scenes did not end");
  session.hangUp(milliseconds(2000));
  std::map<std::string, Frame> byName;
  // HBBENCH_SHOW=1 prints every frame, escapes made visible, to find where bytes go.
  bool show = std::getenv("HBBENCH_SHOW") != nullptr;
  for (const Frame& frame : cutFrames(session.output())) {
    byName[frame.name] = frame;
    if (show)
      std::fprintf(stderr, "== %s: %s (%zu bytes, %ld writes)\n%s\n", command[0].c_str(),
                   frame.name.c_str(), frame.bytes, frame.writes, visible(frame.text).c_str());
  }
  if (byName.count("end") == 0) giveUp(session, "scenes ended early");
  return byName;
}

void screens(const std::string& ours, const std::string& curses, const std::string& handbook) {
  std::map<std::string, Frame> mine = runScenes({ours, handbook});
  std::map<std::string, Frame> theirs = runScenes({curses, "frames", handbook});
  struct Figure {
    const char* figure;
    const char* step;
    const char* measure;
    double target;  // times the floor; 0: none
  };
  const Figure figures[] = {
      {"1a", "page turn", "full paint (clear, text page): bytes", 1.05},
      {"1a", "title page", "full paint (first frame, title page): bytes", 1.05},
      {"1b", "one changed line", "one changed line: bytes", 0},
      {"1c", "one-line scroll", "one-line scroll of a full page: bytes", 1.1},
      {"1", "echoed key", "echoed key at the menu: bytes", 0},
  };
  for (const Figure& f : figures) {
    const Frame& a = mine.at(f.step);
    const Frame& b = theirs.at(f.step);
    double ratio = static_cast<double>(a.bytes) / static_cast<double>(a.floor);
    // The synchronized-output wrapper is a fixed cost per frame; shown apart so the rest of
    // the frame can be judged on its own.
    std::size_t wrapper = (bench::countOf(a.text, syncBegin) + bench::countOf(a.text, syncEnd)) * 8;
    emit({f.figure, f.measure,
          std::to_string(a.bytes) + " (" + ratioText(a.bytes, a.floor) + " floor; " +
              ratioText(a.bytes - wrapper, a.floor) + " without the sync wrapper)",
          "floor " + std::to_string(a.floor) + "; ncursesw " + std::to_string(b.bytes) + " (" +
              ratioText(b.bytes, b.floor) + ")",
          f.target > 0 ? "<= " + fixed(f.target, 2) + "x floor" : "-",
          f.target > 0 ? verdict(ratio <= f.target) : "info"});
  }
  long mostWrites = 0;
  long theirMost = 0;
  for (const auto& [name, frame] : mine) {
    if (frame.floor > 0 || name == "full page" || name == "menu")
      mostWrites = std::max(mostWrites, frame.writes);
  }
  for (const auto& [name, frame] : theirs) {
    if (frame.floor > 0 || name == "full page" || name == "menu")
      theirMost = std::max(theirMost, frame.writes);
  }
  emit({"1", "write() calls per frame (most in any frame)", std::to_string(mostWrites),
        "ncursesw " + std::to_string(theirMost), "1", verdict(mostWrites == 1)});
}

// ---------------------------------------------------------------------------------------
// 2. A burst of keys

void burst(const std::string& handbookApp, const std::string& handbook) {
  HandbookDir dir(handbook);
  PtySession session({handbookApp}, terminalOptions(dir.dir.path()));
  browserTo(session, true, milliseconds(5000));
  session.readUntilQuiet(milliseconds(100), milliseconds(1000));
  std::size_t mark = session.output().size();
  session.send(std::string(100, 'a'));
  session.readUntilQuiet(milliseconds(300), milliseconds(10000));
  std::size_t frames = bench::countOf(session.output(), syncBegin, mark);
  std::size_t echoed = bench::countOf(session.output(), "a", mark);
  emit({"2", "burst of 100 keys at the menu: frames sent", std::to_string(frames),
        std::to_string(session.output().size() - mark) + " bytes; " + std::to_string(echoed) +
            " echoes seen",
        "<= 1", verdict(frames <= 1)});
  session.hangUp(milliseconds(2000));
}

// ---------------------------------------------------------------------------------------
// 3. Instructions and system calls per echoed key

struct Target {
  std::vector<std::string> command;  // the program, run in a handbook directory
  bool browser;
};

// Runs the program under `prefix` (a profiler), echoes `keys` keys at the menu, ends.
void profiledRun(const std::vector<std::string>& prefix, const Target& target,
                 const std::string& handbook, int keys) {
  HandbookDir dir(handbook);
  std::vector<std::string> command = prefix;
  command.insert(command.end(), target.command.begin(), target.command.end());
  PtySession session(command, terminalOptions(dir.dir.path()));
  milliseconds limit(30000);
  if (target.browser) {
    browserTo(session, true, limit);
  } else {
    cursesTo(session, true, limit);
  }
  echoKeys(session, keys, target.browser, limit);
  endAtMenu(session, target.browser, limit);
}

long callgrindTotal(const std::string& file) {
  std::stringstream in(bench::readFile(file));
  long total = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("totals:", 0) == 0 || (total < 0 && line.rfind("summary:", 0) == 0)) {
      total = std::stol(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// Instructions of a whole run, or of the named function only (with what it calls).
long instructions(const Target& target, const std::string& handbook, int keys,
                  const std::string& function) {
  TempDir out;
  std::string file = out.file("callgrind.out");
  std::vector<std::string> prefix = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + file,
                                     "--log-file=" + out.file("valgrind.log")};
  if (!function.empty()) prefix.push_back("--toggle-collect=" + function);
  profiledRun(prefix, target, handbook, keys);
  long total = callgrindTotal(file);
  // A renamed function would collect nothing and pass for free.
  if (total <= 0) throw std::runtime_error("callgrind collected nothing for '" + function + "'");
  return total;
}

// System calls of a run, by name.
std::map<std::string, long> systemCalls(
    const std::vector<std::string>& command,
    const std::function<void(const std::vector<std::string>&)>& run) {
  TempDir out;
  std::string file = out.file("strace.out");
  std::vector<std::string> prefix = {"strace", "-f", "-qq", "-o", file};
  prefix.insert(prefix.end(), command.begin(), command.end());
  run(prefix);
  std::map<std::string, long> calls;
  std::stringstream in(bench::readFile(file));
  for (std::string line; std::getline(in, line);) {
    std::size_t start = line.find_first_not_of("0123456789 ");
    if (start == std::string::npos || line.compare(start, 4, "<...") == 0) continue;
    std::size_t paren = line.find('(', start);
    if (paren == std::string::npos || line[start] == '-' || line[start] == '+') continue;
    ++calls[line.substr(start, paren - start)];
  }
  return calls;
}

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

void keys(const std::string& handbookApp, const std::string& curses, const std::string& handbook) {
  const Target ours{{handbookApp}, true};
  const Target theirs{{curses, "session", handbook}, false};
  constexpr int few = 10;
  constexpr int many = 110;
  constexpr int extra = many - few;
  auto perKey = [&](const Target& target, const std::string& function) {
    return static_cast<double>(instructions(target, handbook, many, function) -
                               instructions(target, handbook, few, function)) /
           extra;
  };
  double ourFrame = perKey(ours, "tty::Terminal::present(console::TextScreen&)");
  double theirFrame = perKey(theirs, "doupdate_sp");
  emit({"3", "instructions per echo frame (present / doupdate)", fixed(ourFrame, 0),
        "ncursesw " + fixed(theirFrame, 0) + " (" + ratioText(ourFrame, theirFrame) + ")",
        "<= 60000", verdict(ourFrame <= 60000)});
  double ourKey = perKey(ours, "");
  double theirKey = perKey(theirs, "");
  emit({"3", "instructions per echoed key, whole program", fixed(ourKey, 0),
        "ncursesw session " + fixed(theirKey, 0) + " (" + ratioText(ourKey, theirKey) + ")", "-",
        "info"});

  auto straced = [&](const Target& target, int keys) {
    return systemCalls(target.command, [&](const std::vector<std::string>& command) {
      profiledRun({}, Target{command, target.browser}, handbook, keys);
    });
  };
  double ourCalls = 0;
  double theirCalls = 0;
  std::string ourText = callsText(straced(ours, few), straced(ours, many), extra, &ourCalls);
  std::string theirText =
      callsText(straced(theirs, few), straced(theirs, many), extra, &theirCalls);
  emit({"3", "system calls per echoed key", fixed(ourCalls, 2) + " (" + ourText + ")",
        "ncursesw " + fixed(theirCalls, 2) + " (" + theirText + ")", "<= 3",
        verdict(ourCalls <= 3.0 + 1e-9)});
}

// ---------------------------------------------------------------------------------------
// 4. Idle

struct ProcessTimes {
  long ticks = 0;      // utime + stime
  long voluntary = 0;  // context switches
  long involuntary = 0;
};

ProcessTimes processTimes(pid_t pid) {
  ProcessTimes times;
  std::string stat = bench::readFile("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> parts;
  for (std::string part; fields >> part;) parts.push_back(part);
  // After the command: state is field 3, utime 14 and stime 15 of the whole line.
  times.ticks = std::stol(parts.at(11)) + std::stol(parts.at(12));
  std::stringstream status(bench::readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      times.voluntary = std::stol(line.substr(24));
    if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      times.involuntary = std::stol(line.substr(27));
    }
  }
  return times;
}

void idle(const std::string& handbookApp, const std::string& curses, const std::string& handbook) {
  auto measure = [&](const Target& target) {
    HandbookDir dir(handbook);
    PtySession session(target.command, terminalOptions(dir.dir.path()));
    if (target.browser) {
      browserTo(session, false, milliseconds(5000));
    } else {
      cursesTo(session, false, milliseconds(5000));
    }
    session.readUntilQuiet(milliseconds(200), milliseconds(2000));
    ProcessTimes before = processTimes(session.pid());
    std::size_t mark = session.output().size();
    session.readUntilQuiet(milliseconds(2000), milliseconds(2000));  // sleeps unless it writes
    ProcessTimes after = processTimes(session.pid());
    std::size_t written = session.output().size() - mark;
    session.hangUp(milliseconds(2000));
    return std::tuple{after.ticks - before.ticks, after.voluntary - before.voluntary,
                      after.involuntary - before.involuntary, written};
  };
  auto [ticks, voluntary, involuntary, written] = measure({{handbookApp}, true});
  auto [cTicks, cVoluntary, cInvoluntary, cWritten] =
      measure({{curses, "session", handbook}, false});
  emit({"4", "idle 2 s at the title page: CPU ticks", std::to_string(ticks),
        "ncursesw " + std::to_string(cTicks), "0", verdict(ticks == 0)});
  emit({"4", "idle 2 s at the title page: context switches (voluntary/involuntary)",
        std::to_string(voluntary) + "/" + std::to_string(involuntary) + ", " +
            std::to_string(written) + " bytes sent",
        "ncursesw " + std::to_string(cVoluntary) + "/" + std::to_string(cInvoluntary), "0",
        verdict(voluntary == 0 && involuntary == 0 && written == 0)});
}

// ---------------------------------------------------------------------------------------
// 5. Memory

long pssKilobytes(pid_t pid) {
  std::stringstream rollup(bench::readFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

double pssPerSession(const Target& target, const std::string& handbook, int count) {
  HandbookDir dir(handbook);
  std::vector<std::unique_ptr<PtySession>> sessions;
  for (int i = 0; i < count; ++i) {
    sessions.push_back(
        std::make_unique<PtySession>(target.command, terminalOptions(dir.dir.path())));
  }
  for (auto& session : sessions) {
    if (target.browser) {
      browserTo(*session, false, milliseconds(20000));
    } else {
      cursesTo(*session, false, milliseconds(20000), milliseconds(0));
    }
  }
  // Whatever is still on its way (the end of a curses screen) is taken before measuring.
  ::poll(nullptr, 0, 200);
  for (auto& session : sessions) session->readAvailable();
  long total = 0;
  for (auto& session : sessions) total += pssKilobytes(session->pid());
  for (auto& session : sessions) session->hangUp(milliseconds(2000));
  return static_cast<double>(total) / count;
}

void memory(const std::string& handbookApp, const std::string& curses, const std::string& handbook,
            int count) {
  double ours = pssPerSession({{handbookApp}, true}, handbook, count);
  double theirs = pssPerSession({{curses, "session", handbook}, false}, handbook, count);
  emit({"5", "Pss per session, " + std::to_string(count) + " sessions at the title page",
        fixed(ours, 0) + " kB",
        "ncursesw " + fixed(theirs, 0) + " kB (" + ratioText(ours, theirs) + ")", "<= 250 kB",
        verdict(ours <= 250)});
}

// ---------------------------------------------------------------------------------------
// 7. The runaway text

// The sample handbook cut off where topic 17 would end, with no marker left from its first
// line on: the viewer reads on to the last record number.
std::string runawayHandbook(const std::string& handbook) {
  std::string bytes = bench::readFile(handbook);
  constexpr std::size_t length = handbook::recordLength;
  std::size_t records = bytes.size() / length;
  std::size_t first =
      static_cast<std::size_t>(handbook::firstRecordOf(handbook::generalTopicMap[16]));
  std::size_t end = records;
  for (std::size_t n = first; n <= records; ++n) {
    std::string_view record(bytes.data() + (n - 1) * length, length);
    handbook::RecordKind kind = handbook::classifyRecord(record);
    if (kind == handbook::RecordKind::endMarker) {
      end = n - 1;
      break;
    }
    if (kind != handbook::RecordKind::contentLine) bytes.replace((n - 1) * length, 3, "   ");
  }
  bytes.resize(end * length);
  return bytes;
}

void runaway(const std::string& handbookApp, const std::string& handbook) {
  HandbookDir dir(handbook, runawayHandbook(handbook));
  PtySession session({handbookApp}, terminalOptions(dir.dir.path()));
  milliseconds limit(5000);
  browserTo(session, true, limit);
  for (const char* key : {"1", "7"}) {
    std::size_t mark = session.output().size();
    session.send(key);
    awaitFrame(session, mark, limit, "echo");
  }
  std::size_t mark = session.output().size();
  bench::Clock::time_point sent = bench::Clock::now();
  session.send("\r");
  std::size_t at = 0;
  bool seen = session.readUntil("Error", mark, milliseconds(10000), &at);
  double ms = std::chrono::duration<double, std::milli>(bench::Clock::now() - sent).count();
  session.readUntilQuiet(milliseconds(100), milliseconds(1000));
  std::string report = seen ? session.output().substr(at, 40) : "no report";
  report = report.substr(0, report.find_first_of("\x1b\r\n"));
  report = report.substr(0, report.find_last_not_of(' ') + 1);
  emit({"7", "runaway topic 17: Enter to the error report", seen ? fixed(ms, 1) + " ms" : "none",
        "\"" + report + "\"", "< 200 ms",
        verdict(seen && ms < 200 && report.rfind("Error 63", 0) == 0)});
  session.hangUp(milliseconds(2000));
}

// ---------------------------------------------------------------------------------------
// 6. readRecord

std::string commandOutput(const std::string& command) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
    text.append(chunk, n);
  return text;
}

void records(const std::string& recordBench) {
  constexpr int few = 1000;
  constexpr int many = 21000;
  auto straced = [&](int reads) {
    return systemCalls({recordBench, "--reads=" + std::to_string(reads)},
                       [](const std::vector<std::string>& command) {
                         std::string line;
                         for (const std::string& word : command) line += "'" + word + "' ";
                         commandOutput(line + ">/dev/null 2>&1");
                       });
  };
  double calls = 0;
  std::string text = callsText(straced(few), straced(many), many - few, &calls);
  std::string syscr = commandOutput("'" + recordBench + "' --reads=" + std::to_string(many));
  emit({"6", "readRecord: system calls per record", fixed(calls, 3) + " (" + text + ")",
        "syscr per record " + syscr.substr(0, syscr.find('\n')), "exactly 1 pread",
        verdict(text == "pread64 1.00")});

  std::string csv = commandOutput("'" + recordBench + "' --benchmark_format=csv 2>/dev/null");
  std::map<std::string, double> nanoseconds;
  std::stringstream rows(csv);
  for (std::string line; std::getline(rows, line);) {
    std::vector<std::string> cells;
    std::stringstream split(line);
    for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
    if (cells.size() < 5 || cells[0].find("BM_") == std::string::npos) continue;
    std::string name = cells[0];
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    double scale = cells[4] == "us" ? 1000 : cells[4] == "ms" ? 1e6 : 1;
    nanoseconds[name] = std::stod(cells[3]) * scale;
  }
  double ours = nanoseconds["BM_readRecord"];
  double plain = nanoseconds["BM_plainPread"];
  emit({"6", "readRecord: time per record", fixed(ours, 0) + " ns (" + ratioText(ours, plain) + ")",
        "plain pread " + fixed(plain, 0) + " ns", "<= 1.20x",
        verdict(plain > 0 && ours <= 1.2 * plain)});
}

// ---------------------------------------------------------------------------------------
// 8. hbfile

void hbfile(const std::string& script, const std::string& buildDir) {
  std::string text = commandOutput("sh '" + script + "' '" + buildDir + "' 2>&1");
  std::stringstream lines(text);
  int found = 0;
  for (std::string line; std::getline(lines, line);) {
    char name[32];
    int ms = 0;
    int budget = 0;
    if (std::sscanf(line.c_str(), "%31s %d ms (budget %d ms)", name, &ms, &budget) == 3) {
      ++found;
      emit({"8", std::string("hbfile ") + name + ", 32,767 records (best of 5, process included)",
            std::to_string(ms) + " ms", "-", "< " + std::to_string(budget) + " ms",
            verdict(ms < budget)});
    }
  }
  if (found == 0) {
    emit({"8", "hbfile build, dump, check", "failed", text.substr(0, 80), "< 100 ms", "MISS"});
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_driver screens|burst|keys|idle|memory|runaway|records|hbfile ARGS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& what = args[0];
  auto need = [&](std::size_t count) {
    if (args.size() != count + 1)
      throw std::invalid_argument("wrong number of arguments for " + what);
  };
  try {
    if (what == "screens") {
      need(3);
      screens(args[1], args[2], args[3]);
    } else if (what == "burst") {
      need(2);
      burst(args[1], args[2]);
    } else if (what == "keys") {
      need(3);
      keys(args[1], args[2], args[3]);
    } else if (what == "idle") {
      need(3);
      idle(args[1], args[2], args[3]);
    } else if (what == "memory") {
      need(4);
      memory(args[1], args[2], args[3], std::stoi(args[4]));
    } else if (what == "runaway") {
      need(2);
      runaway(args[1], args[2]);
    } else if (what == "records") {
      need(1);
      records(args[1]);
    } else if (what == "hbfile") {
      need(2);
      hbfile(args[1], args[2]);
    } else {
      return usage();
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_driver %s: %s\n", what.c_str(), failure.what());
    return 1;
  }
  return 0;
}
