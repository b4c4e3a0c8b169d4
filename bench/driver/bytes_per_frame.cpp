// 1. Bytes per frame: the browser typed each journey's keys on three kinds of terminal,
// every frame against its floor (bench/floor.h), which may erase and repeat where the
// terminal's terminfo has it; the peers' bytes for the same frames beside them.

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <stdexcept>

#include "bench/driver/driver.h"
#include "bench/floor.h"

namespace bench {

namespace {

// What a peer sends for each frame, cut at its markers.
std::vector<std::size_t> runPeer(const std::vector<std::string>& command) {
  // Peers get no handbook directory and run on kTerminal whatever kind is being measured, so their
  // figures compare only with a browser run on that same terminal.
  PtyProgram session(command, "", kTerminal);
  requireStarted(session, command);
  // giveUp does not return, so a peer cut off by the 60-second limit never yields a partial count.
  if (!session.readToEnd(milliseconds(60000))) giveUp(session, "the peer did not end");
  session.hangUp(milliseconds(2000));
  std::vector<std::size_t> bytes;
  const std::string marker = "\x1b_hbframe\x1b\\";
  // Each size runs from the end of one marker to the start of the next, so the markers' own 11
  // bytes are left out. Markers at offsets 300 and 351 give 300 and 351 - 311 = 40. Bytes after
  // the last marker, such as the peer's hand-back of the terminal, belong to no frame.
  std::size_t from = 0;
  for (std::size_t at = session.output().find(marker); at != std::string::npos;
       at = session.output().find(marker, from)) {
    bytes.push_back(at - from);
    from = at + marker.size();
  }
  return bytes;
}

// The goals, times the floor: for every frame, and for the walk as a whole.
constexpr double kFrameGoal = 1.1;
constexpr double kWalkGoal = 1.05;

struct Kind {
  const char* name;
  std::vector<std::string> environment;
  FloorTerminal floor;
};

// Sums over the frames sharing one label, across journeys, plus the single worst frame. The worst
// fields change together, so the printed bytes and floor are those of the same frame.
struct TypeFigure {
  std::size_t frames = 0;
  std::size_t bytes = 0;
  std::size_t floor = 0;
  double worst = 0;  // the highest ratio of one frame to its floor
  std::size_t worstBytes = 0;
  std::size_t worstFloor = 0;
};

// A zero floor has no quotient: sending nothing then is a perfect 1.0, while sending anything
// gives a ratio so large that no goal can be met.
double ratio(std::size_t bytes, std::size_t floor) {
  if (floor == 0) return bytes == 0 ? 1.0 : 1e9;
  return static_cast<double>(bytes) / static_cast<double>(floor);
}

// What the browser sent on one kind of terminal, by frame type and by journey.
struct KindFigures {
  std::map<std::string, TypeFigure> types;
  std::map<std::string, std::pair<std::size_t, std::size_t>> totals;  // journey: bytes, floor
  long mostWrites = 0;
};

// Plays each journey kRuns times, takes the median size of each frame across the runs, and sets it
// against that frame's floor. Write calls are the exception: they keep the highest count of any
// run, so one bad run shows.
KindFigures measureKind(const Kind& kind, const std::vector<Journey>& journeys,
                        const std::string& handbookApp, const std::string& handbook) {
  // HBBENCH_SHOW=1 prints every frame of the first run, escapes made visible.
  const bool show = std::getenv("HBBENCH_SHOW") != nullptr;
  KindFigures figures;
  for (const Journey& journey : journeys) {
    std::vector<ProductRun> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(runProduct(handbookApp, handbook, journey, kind.environment));
      figures.mostWrites = std::max(figures.mostWrites, runs.back().mostWrites);
    }
    // One state per journey, passed to floorBytes for every frame in turn. The frames must
    // therefore be visited in order, and the state must start afresh with the next journey.
    ShownState shown;
    for (std::size_t f = 0; f < journey.frames.size(); ++f) {
      std::vector<std::size_t> sizes;
      // A run that ended early counts as 0 for the frames it lacks. With five runs the median
      // hides two such runs, but three make it 0.
      for (const auto& run : runs) sizes.push_back(f < run.bytes.size() ? run.bytes[f] : 0);
      std::size_t bytes = median(sizes);
      std::size_t floor = floorBytes(shown, journey.frames[f], kind.floor);
      if (show) {
        std::fprintf(stderr, "== %s, %s %zu: %s: %zu bytes, floor %zu\n%s\n", kind.name,
                     journey.name.c_str(), f, journey.frames[f].label.c_str(), bytes, floor,
                     f < runs[0].text.size() ? visible(runs[0].text[f]).c_str() : "");
      }
      TypeFigure& type = figures.types[journey.frames[f].label];
      type.frames++;
      type.bytes += bytes;
      type.floor += floor;
      // Strictly greater, so the first of several equally bad frames is the one reported.
      if (ratio(bytes, floor) > type.worst) {
        type.worst = ratio(bytes, floor);
        type.worstBytes = bytes;
        type.worstFloor = floor;
      }
      // The journey's total is a sum of per-frame medians, whereas a peer's is the median of
      // whole-run sums.
      figures.totals[journey.name].first += bytes;
      figures.totals[journey.name].second += floor;
    }
  }
  return figures;
}

// The peers' bytes for each journey, all frames together: ncursesw, the naive repaint.
std::map<std::string, std::pair<std::size_t, std::size_t>> peerTotals(
    const std::vector<Journey>& journeys, const std::string& cursesPlay,
    const std::string& naivePlay) {
  TempDir files("hbbench");
  std::map<std::string, std::pair<std::size_t, std::size_t>> peers;
  for (const Journey& journey : journeys) {
    std::string path = files.file(journey.name + ".frames");
    writeFile(path, framesFile(journey));
    std::vector<std::size_t> curses;
    std::vector<std::size_t> naive;
    for (int i = 0; i < kRuns; ++i) {
      std::vector<std::size_t> a = runPeer({cursesPlay, "frames", path});
      std::vector<std::size_t> b = runPeer({naivePlay, path});
      // The typed zero makes the sum a std::size_t; a plain 0 would add up in int.
      curses.push_back(std::accumulate(a.begin(), a.end(), std::size_t{0}));
      naive.push_back(std::accumulate(b.begin(), b.end(), std::size_t{0}));
    }
    peers[journey.name] = {median(curses), median(naive)};
  }
  return peers;
}

std::string keyName(char key) {
  if (key == '\r') return "Return";
  if (key == '\b') return "Backspace";
  if (key == ' ') return "Space";
  return std::string(1, key);
}

}  // namespace

void journeys(const std::string& handbookApp, const std::string& cursesPlay,
              const std::string& naivePlay, const std::string& handbook) {
  std::vector<Journey> all;
  // The error journey counts in the rows by frame type but gets no total row of its own below.
  for (const char* name : {"walk", "session", "error"}) all.push_back(recordJourney(handbook, name));
  const std::vector<Kind> kinds = {
      {"bce", {"TERM=xterm-256color", "LC_ALL=C.UTF-8"}, floorTerminal("xterm-256color", false)},
      {"no bce", {"TERM=screen-256color", "LC_ALL=C.UTF-8"},
       floorTerminal("screen-256color", false)},
      {"7-bit", {"TERM=xterm-256color", "LC_ALL=C"}, floorTerminal("xterm-256color", true)},
  };
  // The peers play on the terminal they know best: UTF-8, bce.
  const auto peers = peerTotals(all, cursesPlay, naivePlay);
  for (const Kind& kind : kinds) {
    // Compares addresses, which works only while the loop variable is a reference into kinds; a
    // copy would never match.
    const bool withPeers = &kind == &kinds.front();
    KindFigures figures = measureKind(kind, all, handbookApp, handbook);
    const std::string target = "<= " + fixed(kFrameGoal, 2) + "x floor";
    for (const auto& [label, type] : figures.types) {
      // The 1e-9 absorbs rounding in the division: 110 bytes against a floor of 100 meets the 1.1
      // goal, 111 does not.
      emit({"1",
            std::string(kind.name) + ": " + label + " (" + std::to_string(type.frames) +
                " frames): bytes, worst frame",
            std::to_string(type.worstBytes) + " (" + fixed(type.worst, 2) + "x floor)",
            "floor " + std::to_string(type.worstFloor) + "; all frames " +
                std::to_string(type.bytes) + " vs floor " + std::to_string(type.floor),
            target, verdict(type.worst <= kFrameGoal + 1e-9)});
    }
    // The std::string type matters: with auto these would be pointers, and the test against "walk"
    // below would compare addresses instead of text.
    for (const std::string name : {"session", "walk"}) {
      auto [bytes, floor] = figures.totals[name];
      const bool walk = name == "walk";
      std::string measure = std::string(kind.name) + ": " +
                            (walk ? "the walk of all 17 topics" : "a whole 20-key session") +
                            ": bytes";
      // The parenthesis stays open here; each of the two rows below closes it, the second after
      // adding the ncursesw ratio.
      std::string ours = std::to_string(bytes) + " (" + fixed(ratio(bytes, floor), 2) + "x floor";
      const double goal = walk ? kWalkGoal : kFrameGoal;
      const std::string met = verdict(ratio(bytes, floor) <= goal + 1e-9);
      const std::string within = "<= " + fixed(goal, 2) + "x floor";
      if (!withPeers) {
        emit({"1", measure, ours + ")", "floor " + std::to_string(floor), within, met});
        continue;
      }
      auto [curses, naive] = peers.at(name);
      emit({"1", measure, ours + "; " + ratioText(bytes, curses) + " ncursesw)",
            "floor " + std::to_string(floor) + "; ncursesw " + std::to_string(curses) +
                "; naive repaint " + std::to_string(naive),
            within, met});
    }
    if (withPeers) {
      // Exactly one is required, so a count of 0, meaning no write was seen, is a miss too.
      emit({"1",
            "write() calls per frame, the most in any (the take-over before the first paint is one "
            "more)",
            std::to_string(figures.mostWrites), "-", "1", verdict(figures.mostWrites == 1)});
    }
  }
}

// Prints a journey's floors without running the browser; given a path in out, it also saves the
// frames in the form the peers play.
void showJourney(const std::string& name, const std::string& handbook, const std::string& out) {
  Journey journey = recordJourney(handbook, name);
  if (!out.empty()) writeFile(out, framesFile(journey));
  const FloorTerminal bce = floorTerminal("xterm-256color", false);
  const FloorTerminal plain = floorTerminal("screen-256color", false);
  const FloorTerminal sevenBit = floorTerminal("xterm-256color", true);
  // One state per column, since each kind of terminal must follow the frames from its own
  // beginning.
  ShownState shown[3];
  std::printf("frame\tkey\ttype\tfloor bce\tfloor no bce\tfloor 7-bit\n");
  for (std::size_t f = 0; f < journey.frames.size(); ++f) {
    const RecordedFrame& frame = journey.frames[f];
    std::printf("%zu\t%s\t%s\t%zu\t%zu\t%zu\n", f,
                f == 0 ? "-" : keyName(journey.keys[f - 1]).c_str(), frame.label.c_str(),
                floorBytes(shown[0], frame, bce), floorBytes(shown[1], frame, plain),
                floorBytes(shown[2], frame, sevenBit));
  }
  // The last key ends the session and brings no frame.
  if (journey.keys.size() == journey.frames.size()) {
    // Frame f answers key f - 1, frame 0 being the first paint. With 20 keys and 20 frames the
    // loop ends at key 18, so key 19 gets this row, numbered 20.
    std::printf("%zu\t%s\tthe end\t-\t-\t-\n", journey.frames.size(),
                keyName(journey.keys.back()).c_str());
  }
}

}  // namespace bench
