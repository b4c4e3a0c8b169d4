// 7. The runaway text: a topic whose end marker is gone, from Enter to the error report.

#include "bench/driver/driver.h"
#include "handbook/record_kind.h"
#include "handbook/record_map.h"

namespace bench {

namespace {

// The sample handbook cut off where topic 17 would end, with no marker left from its first
// line on: the viewer reads on to the last record number.
std::string runawayHandbook(const std::string& handbook) {
  std::string bytes = readFile(handbook);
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

// Milliseconds from Enter to the report, and the report; a negative time when none came.
std::pair<double, std::string> runawayOnce(const std::string& handbookApp,
                                           const std::string& handbook) {
  HandbookDir dir(handbook, runawayHandbook(handbook));
  PtyProgram session({handbookApp}, dir.path(), kTerminal);
  requireStarted(session, {handbookApp});
  milliseconds limit(5000);
  browserTo(session, true, limit);
  for (const char* key : {"1", "7"}) {
    std::size_t mark = session.output().size();
    session.type(key);
    if (!session.readUntil(key, mark, limit)) giveUp(session, "no echo");
  }
  std::size_t mark = session.output().size();
  Clock::time_point sent = Clock::now();
  session.type("\r");
  std::size_t at = 0;
  bool seen = session.readUntil("Error", mark, milliseconds(10000), &at);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  session.readUntilQuiet(milliseconds(100), milliseconds(1000));
  std::string report = seen ? session.output().substr(at, 40) : "no report";
  report = report.substr(0, report.find_first_of("\x1b\r\n"));
  report = report.substr(0, report.find_last_not_of(' ') + 1);
  session.hangUp(milliseconds(2000));
  return {seen ? ms : -1, report};
}

}  // namespace

void runaway(const std::string& handbookApp, const std::string& handbook) {
  std::vector<std::pair<double, std::string>> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(runawayOnce(handbookApp, handbook));
  auto [ms, report] = median(runs);
  bool seen = std::all_of(runs.begin(), runs.end(), [](const auto& run) { return run.first >= 0; });
  emit({"7", "runaway topic 17: Enter to the error report", seen ? fixed(ms, 1) + " ms" : "none",
        "\"" + report + "\"", "<= 28 ms (as before)",
        verdict(seen && ms <= 28 && report.rfind("Error 63", 0) == 0)});
}

}  // namespace bench
