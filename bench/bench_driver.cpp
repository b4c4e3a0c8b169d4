// Runs the browser, the peers and the record benchmark the way a user's terminal (or a
// profiler) would, and prints one tab-separated row per figure:
//   figure, measure, value, compared with, target, result (PASS, MISS or info).
// bench/run lays the rows out as a table. Every figure is the median of kRuns runs.
//
//   bench_driver journeys HANDBOOK CURSES_PLAY NAIVE_PLAY HBFILE
//   bench_driver journey walk|session|error HBFILE [FRAMES_FILE]
//   bench_driver frames HANDBOOK HBFILE
//   bench_driver burst HANDBOOK HBFILE
//   bench_driver keys HANDBOOK CURSES_PLAY HBFILE
//   bench_driver idle HANDBOOK CURSES_PLAY HBFILE
//   bench_driver memory HANDBOOK CURSES_PLAY HBFILE SESSIONS
//   bench_driver runaway HANDBOOK HBFILE
//   bench_driver records RECORD_BENCH
//   bench_driver hbfile SCRIPT BUILD_DIR
//
// `journey` lays one journey out, frame by frame, with its floors, and can write the
// frames file the peers play. HBBENCH_SHOW=1 makes `journeys` and `frames` print every
// frame.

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
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/floor.h"
#include "bench/journeys.h"
#include "bench/pty_session.h"
#include "handbook/record_kind.h"
#include "handbook/record_map.h"
#include "terminal/terminfo.h"
#include "tests/support/pty_program.h"

namespace {

using bench::PtySession;
using bench::SpawnOptions;
using bench::TempDir;
using std::chrono::milliseconds;

// Ends the terminal's synchronized output mode. The browser closes a wrapped frame with it, so
// finding it after a mark means that the frame has arrived whole.
constexpr std::string_view syncEnd = "\x1b[?2026l";

// ---------------------------------------------------------------------------------------
// Rows

struct Row {
  // The fields are text already formatted, in the order of the printed columns. None may hold a
  // tab, which would shift the columns after it.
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
  // Flushed row by row, so the figures already measured are out even if a later one throws.
  std::fflush(stdout);
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string verdict(bool pass) { return pass ? "PASS" : "MISS"; }

// For 150 and 100 it gives "1.50x"; a whole of 0 gives "-" instead of a division by zero.
std::string ratioText(std::size_t part, std::size_t whole) {
  return whole > 0 ? fixed(static_cast<double>(part) / static_cast<double>(whole), 2) + "x" : "-";
}

// The overload for medians that are doubles. Both arguments must have the same type, or the call
// is ambiguous between the two.
std::string ratioText(double part, double whole) {
  return whole > 0 ? fixed(part / whole, 2) + "x" : "-";
}

// Escapes and control bytes made readable, for HBBENCH_SHOW.
std::string visible(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    if (c == '\x1b') {
      text += "\\e";
    } else if (static_cast<unsigned char>(c) < 32) {
      // Caret notation: carriage return, 13, becomes "^M", since 13 + 64 is the letter M. Bytes
      // from 32 up, UTF-8 ones included, pass unchanged.
      text += "^" + std::string(1, static_cast<char>(c + 64));
    } else {
      text += c;
    }
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Sessions

SpawnOptions terminalOptions(const std::string& directory = {}) {
  // The terminal type and locale are fixed here, so the figures do not hang on the shell that
  // starts the driver.
  SpawnOptions options;
  options.directory = directory;
  options.environment = {"TERM=xterm-256color", "LC_ALL=C.UTF-8"};
  return options;
}

// A working directory holding a copy of the handbook, as the browser expects to find it.
struct HandbookDir {
  TempDir dir;
  explicit HandbookDir(const std::string& handbookFile, std::optional<std::string> bytes = {}) {
    // Bytes given by the caller take the place of the file's own, and the file is then not read;
    // runawayOnce passes its altered handbook this way.
    bench::writeFile(dir.file("HBFILE.RND"), bytes ? *bytes : bench::readFile(handbookFile));
  }
};

// Ends a measurement by throwing, with up to the last 300 bytes of output and control bytes shown
// as dots so that they cannot act on the reader's terminal. main turns it into a message and
// status 1.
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
  // The search starts at `from`; without that, the end of an earlier frame would satisfy it at
  // once.
  if (!session.readUntil(syncEnd, from, limit)) giveUp(session, std::string("no frame: ") + what);
}

// The browser at its title page, then (with `toMenu`) at the menu's line input.
void browserTo(PtySession& session, bool toMenu, milliseconds limit) {
  awaitFrame(session, 0, limit, "title page");
  if (!toMenu) return;
  // Marked before the key is sent, so that the menu cannot arrive ahead of the mark.
  std::size_t mark = session.output().size();
  session.send(" ");
  awaitFrame(session, mark, limit, "menu");
}

// The curses session draws no frame markers: its screens are recognised by their text.
void cursesTo(PtySession& session, bool toMenu, milliseconds limit,
              milliseconds quiet = milliseconds(100)) {
  // The text may arrive before the rest of its screen does, so a pause in the output stands for
  // the end of the drawing. `quiet` sets that pause for the title page; the menu has a fixed 100
  // ms.
  if (!session.readUntil("PRESS ANY KEY", 0, limit)) giveUp(session, "no curses title page");
  session.readUntilQuiet(quiet, limit);
  if (!toMenu) return;
  std::size_t mark = session.output().size();
  session.send(" ");
  if (!session.readUntil("SELECT", mark, limit)) giveUp(session, "no curses menu");
  session.readUntilQuiet(milliseconds(100), limit);
}

// One key at a time, each waited for until its echo has been drawn. An echo changes one
// row, which goes out without the synchronized-output wrapper: the echo itself is waited for.
void echoKeys(PtySession& session, int keys, bool framed, milliseconds limit) {
  for (int i = 0; i < keys; ++i) {
    // A fresh mark for each key, or the echo of the key before would pass for this one.
    std::size_t mark = session.output().size();
    session.send("a");
    if (!session.readUntil("a", mark, limit)) giveUp(session, "no echo");
    // The browser's echo is one write; curses may take several.
    if (!framed) session.readUntilQuiet(milliseconds(20), limit);
  }
}

// Ends a session at its menu in order: Return alone, and for the browser a key at the
// closing screen. Then waits for the program to be gone.
void endAtMenu(PtySession& session, bool browser, milliseconds limit) {
  // The two programs differ here: the curses session ends at Return, while the browser still has a
  // closing screen that waits for a key.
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
// 1. Bytes per frame, on the journeys

constexpr int kRuns = 5;  // every figure is the median of this many runs

// Declared ahead because frameInstructions uses it before its definition further down.
long callgrindTotal(const std::string& file);

// The session's frames, for the curses peer's session: its title page, then its menu.
struct SessionFrames {
  TempDir dir;
  // Must stay below dir: members are initialized in the order they are declared, and the path is
  // made from the directory.
  std::string path = dir.file("session.frames");
  explicit SessionFrames(const std::string& handbook) {
    bench::writeFile(path, bench::framesFile(bench::recordJourney(handbook, "session")));
  }
};

// Sorts its own copy, so the caller's runs keep their order. The values must not be empty. Pairs
// sort by their first part and then their second, so a pair's median comes whole from one run.
template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The bytes the real browser sends after each key of the journey, typed one at a time,
// each waited for until the browser rests; [0] is what it sent before the first key. The
// hand-back at the end is no frame and is left out; the take-over of the terminal at the
// start is counted with the first paint. Also the most write() calls of a frame, the
// take-over's own write left out.
struct ProductRun {
  std::vector<std::size_t> bytes;
  std::vector<std::string> text;  // each frame's bytes
  // Stays 0 when no write count could be read, which the row in journeys then reports as a miss.
  long mostWrites = 0;
};

// Attributes off, scroll region reset, line wrap on and cursor shown: the sequence that marks
// where the last frame's bytes stop and the restoring of the terminal begins.
const std::string kHandBack = "\x1b[0m\x1b[r\x1b[?7h\x1b[?25h";

// Frame 0 is the start and frame n follows key n, so the results line up with the journey's own
// frames. `prefix` puts a profiler in front of the browser; frameInstructions uses this for
// callgrind.
ProductRun runProduct(const std::string& handbookApp, const std::string& handbook,
                      const bench::Journey& journey, const std::vector<std::string>& environment,
                      const std::vector<std::string>& prefix = {}) {
  HandbookDir dir(handbook);
  std::vector<std::string> argv = prefix;
  argv.push_back(handbookApp);
  test_support::PtyProgram program(argv, dir.dir.path(), environment);
  if (!program.started()) throw std::runtime_error("cannot start " + handbookApp);
  ProductRun run;
  std::size_t mark = 0;
  // Starting at 1 takes the first write out of the first frame's count: with 2 calls made when the
  // title page rests, that frame counts 2 - 1 = 1.
  long writes = 1;  // the take-over
  // Closes one frame: waits for rest, takes the output since the last mark, cuts it at the
  // hand-back and notes the size and the writes.
  auto frameDone = [&](const char* what) {
    if (!program.awaitIdle()) throw std::runtime_error(std::string("no rest after ") + what);
    std::string chunk = program.output().substr(mark);
    mark = program.output().size();
    std::size_t handBack = chunk.find(kHandBack);
    if (handBack != std::string::npos) chunk.resize(handBack);
    run.bytes.push_back(chunk.size());
    run.text.push_back(chunk);
    long now = program.writeCalls();
    // The frame with the hand-back is skipped, because its count would include the writes that
    // restore the terminal. A negative count means there is none to compare.
    if (now >= 0 && handBack == std::string::npos)
      run.mostWrites = std::max(run.mostWrites, now - writes);
    writes = now;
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

// What a peer sends for each frame, cut at its markers.
std::vector<std::size_t> runPeer(const std::vector<std::string>& command) {
  // The bytes between one marker and the next are one frame. The markers themselves are not
  // counted, and whatever follows the last one is dropped.
  PtySession session(command, terminalOptions());
  if (!session.readToEnd(milliseconds(60000))) giveUp(session, "the peer did not end");
  session.hangUp(milliseconds(2000));
  std::vector<std::size_t> bytes;
  // An application program command, a string that terminals pass over without drawing.
  const std::string marker = "\x1b_hbframe\x1b\\";
  std::size_t from = 0;
  for (std::size_t at = session.output().find(marker); at != std::string::npos;
       at = session.output().find(marker, from)) {
    bytes.push_back(at - from);
    // Steps past the 11 bytes of the marker: with markers at 500 and 700 the frames are 500 and
    // 700 - 511 = 189 bytes.
    from = at + marker.size();
  }
  return bytes;
}

// One terminal to measure on. The environment is what the browser sees and `floor` describes the
// same terminal to floorBytes, so the two must be changed together.
struct Kind {
  const char* name;
  std::vector<std::string> environment;
  bench::FloorTerminal floor;
  double target;  // times the floor, for every frame type
};

// Sums for one frame label over the journeys measured, and the worst frame among them. worstBytes
// and worstFloor belong to the frame that set `worst`.
struct TypeFigure {
  std::size_t frames = 0;
  std::size_t bytes = 0;
  std::size_t floor = 0;
  double worst = 0;  // the highest ratio of one frame to its floor
  std::size_t worstBytes = 0;
  std::size_t worstFloor = 0;
};

// A frame whose floor is 0 should cost nothing: no bytes gives 1.0, and any byte at all gives 1e9,
// which misses every target.
double ratio(std::size_t bytes, std::size_t floor) {
  if (floor == 0) return bytes == 0 ? 1.0 : 1e9;
  return static_cast<double>(bytes) / static_cast<double>(floor);
}

// What the browser sent on one kind of terminal, by frame type and by journey.
struct KindFigures {
  std::map<std::string, TypeFigure> types;
  std::map<std::string, std::pair<std::size_t, std::size_t>> totals;  // journey: bytes, floor
  // The highest over the separate runs, not a median: one frame split in two writes in one run is
  // enough to show.
  long mostWrites = 0;
};

// Plays each journey kRuns times, takes the median size of each frame over the runs, and sets it
// against that frame's floor.
KindFigures measureKind(const Kind& kind, const std::vector<bench::Journey>& journeys,
                        const std::string& handbookApp, const std::string& handbook) {
  // HBBENCH_SHOW=1 prints every frame of the first run, escapes made visible.
  const bool show = std::getenv("HBBENCH_SHOW") != nullptr;
  KindFigures figures;
  for (const bench::Journey& journey : journeys) {
    std::vector<ProductRun> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(runProduct(handbookApp, handbook, journey, kind.environment));
      figures.mostWrites = std::max(figures.mostWrites, runs.back().mostWrites);
    }
    // One state is carried through the frames of a journey in order, since a floor depends on what
    // is already on the screen. Each journey starts with a new one.
    bench::ShownState shown;
    for (std::size_t f = 0; f < journey.frames.size(); ++f) {
      std::vector<std::size_t> sizes;
      // A run that ended early counts 0 bytes for the frames it lacks, so the runs can still be
      // compared by frame number.
      for (const auto& run : runs) sizes.push_back(f < run.bytes.size() ? run.bytes[f] : 0);
      std::size_t bytes = median(sizes);
      std::size_t floor = bench::floorBytes(shown, journey.frames[f], kind.floor);
      if (show) {
        // The size printed is the median, while the text is the first run's, so the two may differ
        // in length.
        std::fprintf(stderr, "== %s, %s %zu: %s: %zu bytes, floor %zu\n%s\n", kind.name,
                     journey.name.c_str(), f, journey.frames[f].label.c_str(), bytes, floor,
                     f < runs[0].text.size() ? visible(runs[0].text[f]).c_str() : "");
      }
      // Keyed by label alone, so frames of the same type from different journeys are pooled.
      TypeFigure& type = figures.types[journey.frames[f].label];
      type.frames++;
      type.bytes += bytes;
      type.floor += floor;
      if (ratio(bytes, floor) > type.worst) {
        type.worst = ratio(bytes, floor);
        type.worstBytes = bytes;
        type.worstFloor = floor;
      }
      figures.totals[journey.name].first += bytes;
      figures.totals[journey.name].second += floor;
    }
  }
  return figures;
}

// The peers' bytes for each journey, all frames together: ncursesw, the naive repaint.
std::map<std::string, std::pair<std::size_t, std::size_t>> peerTotals(
    const std::vector<bench::Journey>& journeys, const std::string& cursesPlay,
    const std::string& naivePlay) {
  TempDir files;
  std::map<std::string, std::pair<std::size_t, std::size_t>> peers;
  for (const bench::Journey& journey : journeys) {
    // Both peers play the same file, written from the recorded journey, so they draw the screens
    // the browser is measured on.
    std::string path = files.file(journey.name + ".frames");
    bench::writeFile(path, bench::framesFile(journey));
    std::vector<std::size_t> curses;
    std::vector<std::size_t> naive;
    for (int i = 0; i < kRuns; ++i) {
      std::vector<std::size_t> a = runPeer({cursesPlay, "frames", path});
      std::vector<std::size_t> b = runPeer({naivePlay, path});
      // Each run is summed over its frames first, and the median is then taken of the sums.
      curses.push_back(std::accumulate(a.begin(), a.end(), std::size_t{0}));
      naive.push_back(std::accumulate(b.begin(), b.end(), std::size_t{0}));
    }
    // First ncursesw, then the naive repaint; journeys unpacks the pair in this order.
    peers[journey.name] = {median(curses), median(naive)};
  }
  return peers;
}

// Records the journeys once, measures the peers once and then the browser on each kind of
// terminal, with one row per frame type and one for each of the two whole journeys.
void journeys(const std::string& handbookApp, const std::string& cursesPlay,
              const std::string& naivePlay, const std::string& handbook) {
  std::vector<bench::Journey> all;
  for (const char* name : {"walk", "session", "error"})
    all.push_back(bench::recordJourney(handbook, name));
  // The first entry must stay the one the peers play on, because withPeers below goes by position.
  const std::vector<Kind> kinds = {
      {"bce", {"TERM=xterm-256color", "LC_ALL=C.UTF-8"}, {true, false, {}}, 1.1},
      {"no bce", {"TERM=screen-256color", "LC_ALL=C.UTF-8"}, {false, false, {}}, 1.3},
      {"7-bit",
       {"TERM=xterm-256color", "LC_ALL=C"},
       {true, true, tty::lookUpTerminal("xterm-256color", -1).capabilities.alternate},
       1.3},
  };
  // The peers play on the terminal they know best: UTF-8, bce.
  const auto peers = peerTotals(all, cursesPlay, naivePlay);
  for (const Kind& kind : kinds) {
    // Compares addresses, which works because the loop variable is a reference to the element and
    // not a copy.
    const bool withPeers = &kind == &kinds.front();
    KindFigures figures = measureKind(kind, all, handbookApp, handbook);
    std::string target = "<= " + fixed(kind.target, 1) + "x floor";
    for (const auto& [label, type] : figures.types) {
      emit({"1",
            std::string(kind.name) + ": " + label + " (" + std::to_string(type.frames) +
                " frames): bytes, worst frame",
            std::to_string(type.worstBytes) + " (" + fixed(type.worst, 2) + "x floor)",
            "floor " + std::to_string(type.worstFloor) + "; all frames " +
                std::to_string(type.bytes) + " vs floor " + std::to_string(type.floor),
            target, verdict(type.worst <= kind.target + 1e-9)});
    }
    // The error journey gets no total of its own; its frames count in the rows by type above.
    for (const std::string name : {"session", "walk"}) {
      auto [bytes, floor] = figures.totals[name];
      const bool walk = name == "walk";
      std::string measure = std::string(kind.name) + ": " +
                            (walk ? "the walk of all 17 topics" : "a whole 20-key session") +
                            ": bytes";
      std::string ours = std::to_string(bytes) + " (" + fixed(ratio(bytes, floor), 2) + "x floor";
      const bool nearFloor = ratio(bytes, floor) <= kind.target + 1e-9;
      if (!withPeers) {
        emit({"1", measure, ours + ")", "floor " + std::to_string(floor), target,
              verdict(nearFloor)});
        continue;
      }
      auto [curses, naive] = peers.at(name);
      // Beside the peers, the walk is judged against ncursesw and the session against its floor.
      // If ncursesw sends 10000 bytes for the walk, 9000 pass and 9001 miss. The naive repaint is
      // shown for comparison and decides nothing.
      emit({"1", measure, ours + "; " + ratioText(bytes, curses) + " ncursesw)",
            "floor " + std::to_string(floor) + "; ncursesw " + std::to_string(curses) +
                "; naive repaint " + std::to_string(naive),
            walk ? "<= 0.90x ncursesw" : target,
            verdict(walk ? static_cast<double>(bytes) <= 0.9 * static_cast<double>(curses)
                         : nearFloor)});
    }
    if (withPeers) {
      emit({"1",
            "write() calls per frame, the most in any (the take-over before the first paint is one "
            "more)",
            std::to_string(figures.mostWrites), "-", "1", verdict(figures.mostWrites == 1)});
    }
  }
}

// Instructions inside the frame presenter, frame by frame, at the build make ships: the
// walk typed into the real browser under callgrind, which dumps after every present().
void frameInstructions(const std::string& handbookApp, const std::string& handbook) {
  // Each run leaves one callgrind dump per call of present(). The dumps are read in order, the
  // median is taken frame by frame, and the costliest frame is the one judged.
  bench::Journey walk = bench::recordJourney(handbook, "walk");
  std::vector<std::vector<long>> runs;
  for (int i = 0; i < kRuns; ++i) {
    TempDir out;
    std::string base = out.file("callgrind.out");
    // Exactly as callgrind names it: --dump-after takes no wildcards.
    const std::string present = "tty::Terminal::present(console::TextScreen const&)";
    // Run for the files it leaves behind; its byte counts are not used. Collecting starts switched
    // off and is toggled at present(), so the work between frames stays out of the dumps.
    runProduct(handbookApp, handbook, walk, {"TERM=xterm-256color", "LC_ALL=C.UTF-8"},
               {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + base,
                "--log-file=" + out.file("valgrind.log"), "--toggle-collect=" + present,
                "--dump-after=" + present, "--collect-atstart=no"});
    std::vector<std::pair<int, long>> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
      std::string name = entry.path().filename().string();
      std::size_t dot = name.rfind('.');
      // Takes callgrind.out.N and passes over the plain callgrind.out and the log. The digits
      // after the last dot are the dump's number: "callgrind.out.12" is dump 12.
      if (name.rfind("callgrind.out.", 0) != 0 || dot == std::string::npos) continue;
      int number = std::atoi(name.c_str() + dot + 1);
      if (number > 0) dumps.push_back({number, callgrindTotal(entry.path().string())});
    }
    // A directory is listed in no set order. Sorting by number puts 2 before 10, which sorting by
    // name would not.
    std::sort(dumps.begin(), dumps.end());
    std::vector<long> frames;
    for (auto [number, total] : dumps) frames.push_back(total);
    if (frames.empty()) throw std::runtime_error("callgrind dumped no frame");
    runs.push_back(frames);
  }
  std::size_t count = runs[0].size();
  long most = 0;
  long first = 0;
  std::size_t mostAt = 0;
  for (std::size_t f = 0; f < count; ++f) {
    std::vector<long> values;
    // The first run sets the number of frames; a run with fewer gives 0 for those it lacks.
    for (const auto& run : runs) values.push_back(f < run.size() ? run[f] : 0);
    long value = median(values);
    if (std::getenv("HBBENCH_SHOW") != nullptr) {
      std::fprintf(stderr, "frame %zu (%s): %ld instructions\n", f,
                   f < walk.frames.size() ? walk.frames[f].label.c_str() : "-", value);
    }
    if (f == 0) first = value;
    // Strictly greater, so the earliest of equally costly frames is the one named.
    if (value > most) {
      most = value;
      mostAt = f;
    }
  }
  // There may be more dumps than recorded frames, and the excess has no label to show.
  std::string at = mostAt < walk.frames.size() ? walk.frames[mostAt].label : "the last frame";
  emit({"3",
        "instructions per frame, the most of any (" + std::to_string(count) +
            " frames of the walk, present())",
        std::to_string(most) + " (" + at + ")", "first paint " + std::to_string(first), "<= 40000",
        verdict(most <= 40000)});
}

// ---------------------------------------------------------------------------------------
// 2. A burst of keys

// write(2) calls the process has made (syscw of /proc/PID/io).
long writeCalls(pid_t pid) {
  std::stringstream io(bench::readFile("/proc/" + std::to_string(pid) + "/io"));
  for (std::string line; std::getline(io, line);) {
    // The count follows the 6 characters of "syscw:", and stol skips the blank between. It covers
    // the process since it started, so callers take the difference of two readings.
    if (line.rfind("syscw:", 0) == 0) return std::stol(line.substr(6));
  }
  throw std::runtime_error("no write count in /proc/" + std::to_string(pid) + "/io");
}

struct BurstRun {
  long frames;
  std::size_t bytes;
  std::size_t echoed;
  // Lets median order whole runs by frames, so that the bytes and echoes reported come from the
  // same run as the frame count.
  bool operator<(const BurstRun& other) const { return frames < other.frames; }
};

BurstRun burstOnce(const std::string& handbookApp, const std::string& handbook) {
  HandbookDir dir(handbook);
  PtySession session({handbookApp}, terminalOptions(dir.dir.path()));
  browserTo(session, true, milliseconds(5000));
  // Any write still due for the menu must be over before the count is read, or it would be charged
  // to the burst.
  session.readUntilQuiet(milliseconds(100), milliseconds(1000));
  std::size_t mark = session.output().size();
  // Every frame is one write(); one that changes a row alone carries no wrapper to count.
  long writesBefore = writeCalls(session.pid());
  // All 100 keys go out in one send, so they can be waiting together when the browser reads.
  session.send(std::string(100, 'a'));
  session.readUntilQuiet(milliseconds(300), milliseconds(10000));
  BurstRun run{writeCalls(session.pid()) - writesBefore, session.output().size() - mark,
               bench::countOf(session.output(), "a", mark)};
  session.hangUp(milliseconds(2000));
  return run;
}

void burst(const std::string& handbookApp, const std::string& handbook) {
  std::vector<BurstRun> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(burstOnce(handbookApp, handbook));
  BurstRun run = median(runs);
  emit({"2", "burst of 100 keys at the menu: frames sent", std::to_string(run.frames),
        std::to_string(run.bytes) + " bytes; " + std::to_string(run.echoed) + " echoes seen",
        "<= 1", verdict(run.frames <= 1)});
}

// ---------------------------------------------------------------------------------------
// 3. Instructions and system calls per echoed key

struct Target {
  std::vector<std::string> command;  // the program, run in a handbook directory
  // Chooses how the screens are recognised, how an echo is awaited and how the session is ended,
  // since the two programs differ in all three.
  bool browser;
};

// Runs the program under `prefix` (a profiler), echoes `keys` keys at the menu, ends.
void profiledRun(const std::vector<std::string>& prefix, const Target& target,
                 const std::string& handbook, int keys) {
  HandbookDir dir(handbook);
  // The profiler's words come first and the program with its arguments after. An empty prefix runs
  // the command as it is.
  std::vector<std::string> command = prefix;
  command.insert(command.end(), target.command.begin(), target.command.end());
  PtySession session(command, terminalOptions(dir.dir.path()));
  // Allowed for each wait, not for the whole run; a program under callgrind runs many times slower
  // than by itself.
  milliseconds limit(30000);
  if (target.browser) {
    browserTo(session, true, limit);
  } else {
    cursesTo(session, true, limit);
  }
  echoKeys(session, keys, target.browser, limit);
  endAtMenu(session, target.browser, limit);
}

// Returns the first number after the colon, or -1 when the file has neither line. A "totals:" line
// wins over "summary:", wherever the two stand.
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
  // Without a function, the whole run is counted, start and end included; perKey cancels these by
  // subtracting a shorter run.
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
  // Puts strace in front of the command and leaves the running to `run`, because one caller needs
  // a terminal session and the other a shell. The log goes to a file, apart from the program's own
  // output.
  TempDir out;
  std::string file = out.file("strace.out");
  std::vector<std::string> prefix = {"strace", "-f", "-qq", "-o", file};
  prefix.insert(prefix.end(), command.begin(), command.end());
  run(prefix);
  std::map<std::string, long> calls;
  std::stringstream in(bench::readFile(file));
  for (std::string line; std::getline(in, line);) {
    // With -f a line may start with a process number: in "1234  read(0, ..." the name starts at
    // the r.
    std::size_t start = line.find_first_not_of("0123456789 ");
    // A call that another process interrupts is logged twice, the second time as "<... read
    // resumed>". Skipping that line counts it once.
    if (start == std::string::npos || line.compare(start, 4, "<...") == 0) continue;
    std::size_t paren = line.find('(', start);
    // Signals are logged with "---" and exits with "+++"; neither is a call.
    if (paren == std::string::npos || line[start] == '-' || line[start] == '+') continue;
    ++calls[line.substr(start, paren - start)];
  }
  return calls;
}

// Subtracts a short run from a long one, so calls made once at the start or end cancel out. With
// 15 reads for 10 keys and 115 for 110, the 100 extra keys cost 100 reads, shown as "read 1.00".
std::string callsText(const std::map<std::string, long>& few,
                      const std::map<std::string, long>& many, int keys, double* total) {
  std::string text;
  *total = 0;
  for (const auto& [name, count] : many) {
    long extra = count - (few.count(name) ? few.at(name) : 0);
    // Calls that do not grow with the keys are left out of the text. records relies on this when
    // it compares the text as a whole.
    if (extra == 0) continue;
    double perKey = static_cast<double>(extra) / keys;
    *total += perKey;
    text += (text.empty() ? "" : ", ") + name + " " + fixed(perKey, 2);
  }
  return text;
}

void keys(const std::string& handbookApp, const std::string& curses, const std::string& handbook) {
  // Must outlive the runs below, as it owns the directory with the file the curses session reads.
  SessionFrames frames(handbook);
  const Target ours{{handbookApp}, true};
  const Target theirs{{curses, "session", frames.path}, false};
  // The two lengths of run. Starting, reaching the menu and ending cost about the same in both, so
  // their difference is the price of 100 keys.
  constexpr int few = 10;
  constexpr int many = 110;
  constexpr int extra = many - few;
  // If 110 keys take 5300000 instructions and 10 keys take 5000000, one key costs 300000 / 100 =
  // 3000.
  auto perKey = [&](const Target& target, const std::string& function) {
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(static_cast<double>(instructions(target, handbook, many, function) -
                                         instructions(target, handbook, few, function)) /
                     extra);
    }
    return median(runs);
  };
  // Callgrind matches the full signature, so a change to present() must be made here and in
  // frameInstructions. A name that matches nothing makes instructions() throw.
  double ourFrame = perKey(ours, "tty::Terminal::present(console::TextScreen const&)");
  double theirFrame = perKey(theirs, "doupdate_sp");
  emit({"3", "instructions per echo frame (present / doupdate)", fixed(ourFrame, 0),
        "ncursesw " + fixed(theirFrame, 0) + " (" + ratioText(ourFrame, theirFrame) + ")",
        "<= 3211 (as before)", verdict(ourFrame <= 3211)});
  // An empty name asks for the whole program. The row is for information and has no target.
  double ourKey = perKey(ours, "");
  double theirKey = perKey(theirs, "");
  emit({"3", "instructions per echoed key, whole program", fixed(ourKey, 0),
        "ncursesw session " + fixed(theirKey, 0) + " (" + ratioText(ourKey, theirKey) + ")", "-",
        "info"});

  auto straced = [&](const Target& target, int keys) {
    return systemCalls(target.command, [&](const std::vector<std::string>& command) {
      // The prefix is empty because `command` already starts with strace.
      profiledRun({}, Target{command, target.browser}, handbook, keys);
    });
  };
  // The median run by its total, with its calls by name.
  auto callsPerKey = [&](const Target& target, double* total) {
    std::vector<std::pair<double, std::string>> runs;
    for (int i = 0; i < kRuns; ++i) {
      double calls = 0;
      std::string text = callsText(straced(target, few), straced(target, many), extra, &calls);
      runs.push_back({calls, text});
    }
    // The pairs sort by total, so the breakdown printed is that of the very run whose total is
    // reported.
    auto middle = median(runs);
    *total = middle.first;
    return middle.second;
  };
  double ourCalls = 0;
  double theirCalls = 0;
  std::string ourText = callsPerKey(ours, &ourCalls);
  std::string theirText = callsPerKey(theirs, &theirCalls);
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

// Reads running totals from /proc; idle takes two readings and subtracts them.
ProcessTimes processTimes(pid_t pid) {
  ProcessTimes times;
  std::string stat = bench::readFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold blanks or parentheses, so the split
  // starts after the last ')' and its blank. parts[0] is then field 3, which puts utime at 11 and
  // stime at 12.
  std::stringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> parts;
  for (std::string part; fields >> part;) parts.push_back(part);
  // After the command: state is field 3, utime 14 and stime 15 of the whole line.
  times.ticks = std::stol(parts.at(11)) + std::stol(parts.at(12));
  std::stringstream status(bench::readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // Matches at the start of the line only, so the "nonvoluntary" line, which contains the same
    // words, is not taken for this one. The 24 and 27 are the lengths of the two labels.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      times.voluntary = std::stol(line.substr(24));
    if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      times.involuntary = std::stol(line.substr(27));
    }
  }
  return times;
}

void idle(const std::string& handbookApp, const std::string& curses, const std::string& handbook) {
  // One run: brings the program to its title page, lets it settle, and returns how far each
  // counter moved while no key was sent.
  auto measure = [&](const Target& target) {
    HandbookDir dir(handbook);
    PtySession session(target.command, terminalOptions(dir.dir.path()));
    if (target.browser) {
      browserTo(session, false, milliseconds(5000));
    } else {
      cursesTo(session, false, milliseconds(5000));
    }
    // Drawing that is still under way would count as idle work, so the first reading waits for 200
    // ms of silence.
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
  SessionFrames frames(handbook);
  // Each count is the median of its own over the runs.
  auto medians = [&](const Target& target) {
    // One list for each count: ticks, voluntary switches, involuntary switches and bytes written.
    std::vector<long> runs[4];
    for (int i = 0; i < kRuns; ++i) {
      auto [t, v, n, w] = measure(target);
      runs[0].push_back(t);
      runs[1].push_back(v);
      runs[2].push_back(n);
      runs[3].push_back(static_cast<long>(w));
    }
    return std::tuple{median(runs[0]), median(runs[1]), median(runs[2]), median(runs[3])};
  };
  auto [ticks, voluntary, involuntary, written] = medians({{handbookApp}, true});
  auto [cTicks, cVoluntary, cInvoluntary, cWritten] =
      medians({{curses, "session", frames.path}, false});
  emit({"4", "idle 2 s at the title page: CPU ticks", std::to_string(ticks),
        "ncursesw " + std::to_string(cTicks), "0", verdict(ticks == 0)});
  // Bytes sent count against the verdict as well, though the target column names a single 0.
  emit({"4", "idle 2 s at the title page: context switches (voluntary/involuntary)",
        std::to_string(voluntary) + "/" + std::to_string(involuntary) + ", " +
            std::to_string(written) + " bytes sent",
        "ncursesw " + std::to_string(cVoluntary) + "/" + std::to_string(cInvoluntary), "0",
        verdict(voluntary == 0 && involuntary == 0 && written == 0)});
}

// ---------------------------------------------------------------------------------------
// 5. Memory

long pssKilobytes(pid_t pid) {
  // Pss charges a shared page in equal parts to the processes that map it, so the sum over several
  // sessions counts each shared page once. Returns -1 when the file has no such line.
  std::stringstream rollup(bench::readFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

// All the sessions must be alive together: with 10 of them, a library page mapped by these alone
// costs each a tenth. They share one handbook directory.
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
      // No pause is waited for here; one wait of 200 ms below serves all the sessions, instead of
      // one for each.
      cursesTo(*session, false, milliseconds(20000), milliseconds(0));
    }
  }
  // Whatever is still on its way (the end of a curses screen) is taken before measuring.
  ::poll(nullptr, 0, 200);
  for (auto& session : sessions) session->readAvailable();
  long total = 0;
  // Every session is measured before the first is hung up, because an ending one would leave its
  // share of the common pages to the rest.
  for (auto& session : sessions) total += pssKilobytes(session->pid());
  for (auto& session : sessions) session->hangUp(milliseconds(2000));
  return static_cast<double>(total) / count;
}

void memory(const std::string& handbookApp, const std::string& curses, const std::string& handbook,
            int count) {
  SessionFrames frames(handbook);
  std::vector<double> mine;
  std::vector<double> others;
  for (int i = 0; i < kRuns; ++i) {
    mine.push_back(pssPerSession({{handbookApp}, true}, handbook, count));
    others.push_back(pssPerSession({{curses, "session", frames.path}, false}, handbook, count));
  }
  double ours = median(mine);
  double theirs = median(others);
  // The "median of 5" in the label is written out and must follow kRuns.
  emit({"5",
        "Pss per session, " + std::to_string(count) + " sessions at the title page (median of 5)",
        fixed(ours, 0) + " kB",
        "ncursesw " + fixed(theirs, 0) + " kB (" + ratioText(ours, theirs) + ")", "<= 226 kB (as before)",
        verdict(ours <= 226)});
}

// ---------------------------------------------------------------------------------------
// 7. The runaway text

// The sample handbook cut off where topic 17 would end, with no marker left from its first
// line on: the viewer reads on to the last record number.
std::string runawayHandbook(const std::string& handbook) {
  std::string bytes = bench::readFile(handbook);
  constexpr std::size_t length = handbook::recordLength;
  // Counts whole records; a part of one at the end of the file is not kept.
  std::size_t records = bytes.size() / length;
  // The map counts from 0, so topic 17 is entry 16. Record numbers count from 1, hence the n - 1
  // in each offset below.
  std::size_t first =
      static_cast<std::size_t>(handbook::firstRecordOf(handbook::generalTopicMap[16]));
  std::size_t end = records;
  for (std::size_t n = first; n <= records; ++n) {
    std::string_view record(bytes.data() + (n - 1) * length, length);
    handbook::RecordKind kind = handbook::classifyRecord(record);
    if (kind == handbook::RecordKind::endMarker) {
      // The marker goes too: found at record 520, it leaves 519 records. With none found, every
      // whole record stays.
      end = n - 1;
      break;
    }
    // Three blanks over three characters keep the record's length, so the records after it do not
    // move.
    if (kind != handbook::RecordKind::contentLine) bytes.replace((n - 1) * length, 3, "   ");
  }
  bytes.resize(end * length);
  return bytes;
}

// Milliseconds from Enter to the report, and the report; a negative time when none came.
std::pair<double, std::string> runawayOnce(const std::string& handbookApp,
                                           const std::string& handbook) {
  HandbookDir dir(handbook, runawayHandbook(handbook));
  PtySession session({handbookApp}, terminalOptions(dir.dir.path()));
  milliseconds limit(5000);
  browserTo(session, true, limit);
  // Each digit's echo is awaited, so that the browser is at rest with "17" typed when the clock
  // starts.
  for (const char* key : {"1", "7"}) {
    std::size_t mark = session.output().size();
    session.send(key);
    if (!session.readUntil(key, mark, limit)) giveUp(session, "no echo");
  }
  std::size_t mark = session.output().size();
  bench::Clock::time_point sent = bench::Clock::now();
  session.send("\r");
  std::size_t at = 0;
  bool seen = session.readUntil("Error", mark, milliseconds(10000), &at);
  // Taken before the wait below, which lets the rest of the report arrive and must not be part of
  // the time.
  double ms = std::chrono::duration<double, std::milli>(bench::Clock::now() - sent).count();
  session.readUntilQuiet(milliseconds(100), milliseconds(1000));
  std::string report = seen ? session.output().substr(at, 40) : "no report";
  // The 40 bytes may run on into the next drawing command, so the text is cut at the first escape
  // or line end and then loses its trailing blanks.
  report = report.substr(0, report.find_first_of("\x1b\r\n"));
  report = report.substr(0, report.find_last_not_of(' ') + 1);
  session.hangUp(milliseconds(2000));
  return {seen ? ms : -1, report};
}

void runaway(const std::string& handbookApp, const std::string& handbook) {
  std::vector<std::pair<double, std::string>> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(runawayOnce(handbookApp, handbook));
  // A run without a report has time -1 and sorts first, so the median alone could hide it; the
  // check on all runs is there for that.
  auto [ms, report] = median(runs);
  bool seen = std::all_of(runs.begin(), runs.end(), [](const auto& run) { return run.first >= 0; });
  // The report must start with "Error 63" as well as come in time, so a quick report of some other
  // error is a miss.
  emit({"7", "runaway topic 17: Enter to the error report", seen ? fixed(ms, 1) + " ms" : "none",
        "\"" + report + "\"", "<= 28 ms (as before)",
        verdict(seen && ms <= 28 && report.rfind("Error 63", 0) == 0)});
}

// ---------------------------------------------------------------------------------------
// 6. readRecord

std::string commandOutput(const std::string& command) {
  // Returns standard output alone; callers that want errors too redirect them in the command. The
  // exit status is not passed on, so a command that fails shows up as missing or odd text.
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
    text.append(chunk, n);
  return text;
}

void records(const std::string& recordBench) {
  // The 20000 reads between the two runs are what is measured; the start of the process cancels
  // out.
  constexpr int few = 1000;
  constexpr int many = 21000;
  auto straced = [&](int reads) {
    return systemCalls({recordBench, "--reads=" + std::to_string(reads)},
                       [](const std::vector<std::string>& command) {
                         std::string line;
                         // The command passes through a shell, and the quotes keep a path with
                         // blanks as one word.
                         for (const std::string& word : command) line += "'" + word + "' ";
                         commandOutput(line + ">/dev/null 2>&1");
                       });
  };
  double calls = 0;
  std::string text = callsText(straced(few), straced(many), many - few, &calls);
  std::string syscr = commandOutput("'" + recordBench + "' --reads=" + std::to_string(many));
  // The whole breakdown must read "pread64 1.00", so any other call that grows with the reads also
  // makes it a miss.
  emit({"6", "readRecord: system calls per record", fixed(calls, 3) + " (" + text + ")",
        "syscr per record " + syscr.substr(0, syscr.find('\n')), "exactly 1 pread",
        verdict(text == "pread64 1.00")});

  std::string csv =
      commandOutput("'" + recordBench + "' --benchmark_format=csv --benchmark_repetitions=" +
                    std::to_string(kRuns) + " --benchmark_report_aggregates_only=true 2>/dev/null");
  std::map<std::string, double> nanoseconds;
  std::stringstream rows(csv);
  for (std::string line; std::getline(rows, line);) {
    std::vector<std::string> cells;
    std::stringstream split(line);
    for (std::string cell; std::getline(split, cell, ',');) cells.push_back(cell);
    // Passes over the header and any line that is not a benchmark's result.
    if (cells.size() < 5 || cells[0].find("BM_") == std::string::npos) continue;
    std::string name = cells[0];
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    // The columns are name, iterations, real time, CPU time and unit, so this takes the CPU time
    // and brings it to nanoseconds: 1.5 us becomes 1500.
    double scale = cells[4] == "us" ? 1000 : cells[4] == "ms" ? 1e6 : 1;
    nanoseconds[name] = std::stod(cells[3]) * scale;
  }
  // A name absent from the output reads as 0 here, which is why the verdict also asks for a plain
  // time above 0; otherwise 0 <= 0 would pass.
  double ours = nanoseconds["BM_readRecord_median"];
  double plain = nanoseconds["BM_plainPread_median"];
  emit({"6", "readRecord: time per record", fixed(ours, 0) + " ns (" + ratioText(ours, plain) + ")",
        "plain pread " + fixed(plain, 0) + " ns", "<= 1.20x",
        verdict(plain > 0 && ours <= 1.2 * plain)});
}

// ---------------------------------------------------------------------------------------
// 8. hbfile

void hbfile(const std::string& script, const std::string& buildDir) {
  // Errors are merged into the text, so that the failure row below has something to show.
  std::string text = commandOutput("sh '" + script + "' '" + buildDir + "' 2>&1");
  std::stringstream lines(text);
  int found = 0;
  for (std::string line; std::getline(lines, line);) {
    char name[32];
    int ms = 0;
    int budget = 0;
    // All three values must be read, as from "build 12 ms (budget 100 ms)"; other lines of the
    // script's output are ignored. %31s leaves room in `name` for the closing zero.
    if (std::sscanf(line.c_str(), "%31s %d ms (budget %d ms)", name, &ms, &budget) == 3) {
      ++found;
      emit({"8", std::string("hbfile ") + name + ", 32,767 records (process included)",
            std::to_string(ms) + " ms", "-", "< " + std::to_string(budget) + " ms",
            verdict(ms < budget)});
    }
  }
  // A script that printed no timing still gets a row, a miss, so the figure does not quietly drop
  // out of the table.
  if (found == 0) {
    emit({"8", "hbfile build, dump, check", "failed", text.substr(0, 80), "< 100 ms", "MISS"});
  }
}

// ---------------------------------------------------------------------------------------
// A journey laid out: each frame's key, type and floors, to see where the figures come from.

std::string keyName(char key) {
  if (key == '\r') return "Return";
  if (key == '\b') return "Backspace";
  if (key == ' ') return "Space";
  return std::string(1, key);
}

void showJourney(const std::string& name, const std::string& handbook, const std::string& out) {
  bench::Journey journey = bench::recordJourney(handbook, name);
  if (!out.empty()) bench::writeFile(out, bench::framesFile(journey));
  const bench::FloorTerminal bce{true, false, {}};
  const bench::FloorTerminal plain{false, false, {}};
  const bench::FloorTerminal sevenBit{
      true, true, tty::lookUpTerminal("xterm-256color", -1).capabilities.alternate};
  // One state for each terminal, as the three lay out the journey independently. It also makes the
  // order in which printf's arguments are evaluated harmless.
  bench::ShownState shown[3];
  std::printf("frame\tkey\ttype\tfloor bce\tfloor no bce\tfloor 7-bit\n");
  for (std::size_t f = 0; f < journey.frames.size(); ++f) {
    const bench::RecordedFrame& frame = journey.frames[f];
    std::printf("%zu\t%s\t%s\t%zu\t%zu\t%zu\n", f,
                f == 0 ? "-" : keyName(journey.keys[f - 1]).c_str(), frame.label.c_str(),
                bench::floorBytes(shown[0], frame, bce), bench::floorBytes(shown[1], frame, plain),
                bench::floorBytes(shown[2], frame, sevenBit));
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_driver "
               "journeys|journey|frames|burst|keys|idle|memory|runaway|records|hbfile ARGS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& what = args[0];
  // The mode's own name is in args as well, hence the 1 more. A wrong count throws and ends with
  // status 1, while an unknown mode gets the usage text and status 2.
  auto need = [&](std::size_t count) {
    if (args.size() != count + 1)
      throw std::invalid_argument("wrong number of arguments for " + what);
  };
  try {
    if (what == "journeys") {
      need(4);
      journeys(args[1], args[2], args[3], args[4]);
    } else if (what == "journey") {
      if (args.size() != 3 && args.size() != 4)
        throw std::invalid_argument("journey NAME HBFILE [FRAMES]");
      showJourney(args[1], args[2], args.size() == 4 ? args[3] : "");
    } else if (what == "frames") {
      need(2);
      frameInstructions(args[1], args[2]);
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
      // A count that is no number makes stoi throw, and the handler below reports it.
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
  // A row that says MISS does not change the status: 0 means that the figures could be measured,
  // not that they met their targets.
  return 0;
}
