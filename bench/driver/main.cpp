// Runs the browser, the peers and the record benchmark the way a user's terminal (or a
// profiler) would, and prints one tab-separated row per figure:
//   figure, measure, value, compared with, target, result (MET, MISS or info).
// bench/run lays the rows out as a table. Every figure is the median of kRuns runs. Each
// figure's code is in the file of this folder named after it (driver.h lists them).
//
//   bench_driver journeys HANDBOOK CURSES_PLAY NAIVE_PLAY HBFILE     bytes_per_frame.cpp
//   bench_driver journey walk|session|error HBFILE [FRAMES_FILE]    bytes_per_frame.cpp
//   bench_driver burst HANDBOOK HBFILE                              burst.cpp
//   bench_driver frames HANDBOOK HBFILE                             frame_instructions.cpp
//   bench_driver whole-keys HANDBOOK HBFILE                         key_instructions.cpp
//   bench_driver keys HANDBOOK CURSES_PLAY HBFILE                   echo_keys.cpp
//   bench_driver idle HANDBOOK CURSES_PLAY HBFILE                   idle.cpp
//   bench_driver memory HANDBOOK CURSES_PLAY HBFILE SESSIONS        memory.cpp
//   bench_driver records RECORD_BENCH                               records.cpp
//   bench_driver runaway HANDBOOK HBFILE                            runaway.cpp
//   bench_driver hbfile SCRIPT BUILD_DIR                            hbfile.cpp
//
// `journey` lays one journey out, frame by frame, with its floors, and can write the
// frames file the peers play. HBBENCH_SHOW=1 makes `journeys`, `frames` and `whole-keys`
// print every frame or key.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "bench/driver/driver.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: bench_driver journeys|journey|burst|frames|whole-keys|keys|idle|memory|"
               "records|runaway|hbfile ARGS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  // The programs run in directories of their own: every path given is made absolute.
  for (std::string& arg : args) {
    std::error_code ignored;
    if (arg.find('/') != std::string::npos && std::filesystem::exists(arg, ignored))
      arg = std::filesystem::absolute(arg).string();
  }
  const std::string& what = args[0];
  auto need = [&](std::size_t count) {
    if (args.size() != count + 1)
      throw std::invalid_argument("wrong number of arguments for " + what);
  };
  try {
    if (what == "journeys") {
      need(4);
      bench::journeys(args[1], args[2], args[3], args[4]);
    } else if (what == "journey") {
      if (args.size() != 3 && args.size() != 4)
        throw std::invalid_argument("journey NAME HBFILE [FRAMES]");
      bench::showJourney(args[1], args[2], args.size() == 4 ? args[3] : "");
    } else if (what == "frames") {
      need(2);
      bench::frameInstructions(args[1], args[2]);
    } else if (what == "whole-keys") {
      need(2);
      bench::keyInstructions(args[1], args[2]);
    } else if (what == "burst") {
      need(2);
      bench::burst(args[1], args[2]);
    } else if (what == "keys") {
      need(3);
      bench::keys(args[1], args[2], args[3]);
    } else if (what == "idle") {
      need(3);
      bench::idle(args[1], args[2], args[3]);
    } else if (what == "memory") {
      need(4);
      bench::memory(args[1], args[2], args[3], std::stoi(args[4]));
    } else if (what == "runaway") {
      need(2);
      bench::runaway(args[1], args[2]);
    } else if (what == "records") {
      need(1);
      bench::records(args[1]);
    } else if (what == "hbfile") {
      need(2);
      bench::hbfile(args[1], args[2]);
    } else {
      return usage();
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_driver %s: %s\n", what.c_str(), failure.what());
    return 1;
  }
  return 0;
}
