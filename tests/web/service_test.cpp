// What the web service tells its operator, and what its processes tell each other: the log
// lines, the metrics' text, the messages of its channels, the state a reload carries, and
// the session table that turns the channels into log lines and counts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>

#include "web/channels.h"
#include "web/metrics.h"
#include "web/reload.h"
#include "web/service_log.h"
#include "web/session_table.h"

namespace {

// Everything written to standard error while `body` runs.
template <typename Body>
std::string standardErrorOf(Body body) {
  // Nothing reads the pipe until the body has returned, so what it writes has to fit in the pipe's
  // buffer. Being non-blocking, a full pipe makes a write fail instead of hanging the test.
  int pipe[2];
  EXPECT_EQ(::pipe2(pipe, O_NONBLOCK), 0);
  // This copy keeps the real standard error so that it can be put back. Putting it back and
  // closing pipe[1] also drops this process's write ends, so the read loop below ends with 0 once
  // the text is drained; an error such as EAGAIN ends it too.
  int saved = ::dup(STDERR_FILENO);
  ::dup2(pipe[1], STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(pipe[1]);
  std::string text;
  char block[4096];
  ssize_t got;
  while ((got = ::read(pipe[0], block, sizeof block)) > 0) text.append(block, got);
  ::close(pipe[0]);
  return text;
}

// Quotes appear for an empty value and for one with a space, an equals sign, a quotation mark, a
// backslash, a control character or a byte outside ASCII. Colons and slashes need none, so
// addresses and URLs stay bare. A byte that is not UTF-8 is replaced by the escape for U+FFFD, and
// its value is lost.
TEST(ServiceLog, ValuesAreQuotedAndEscapedOnlyWhereTheyMustBe) {
  struct Case {
    std::string_view value;
    std::string_view written;
  };
  const Case cases[] = {
      {"quit", "quit"},
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8::1", "2001:db8::1"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"tab\there", "\"tab\\there\""},
      {"\x1b[31mred", "\"\\u001b[31mred\""},  // no raw escape reaches a terminal
      {"del\x7f", "\"del\\u007f\""},
      {"c1 \xc2\x9b", "\"c1 \\u009b\""},  // CSI as UTF-8 as well
      {"bad \xff byte", "\"bad \\ufffd byte\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // UTF-8 stays as it is
  };
  for (const Case& c : cases) EXPECT_EQ(web::logValue(c.value), c.written) << c.value;
  // A letter x needs no quoting, so the result is cut to exactly the limit.
  EXPECT_EQ(web::logValue(std::string(5000, 'x')).size(), web::kLongestLogValue);
  // Fields come out in the order they were added, and seconds have three decimals: 73.4181 becomes
  // 73.418.
  EXPECT_EQ(web::LogLine("end")
                .add("reason", "quit")
                .add("keys", 41)
                .addSeconds("duration", 73.4181)
                .text(),
            "event=end reason=quit keys=41 duration=73.418");
}

// An id is 32 lowercase hexadecimal digits, which is 128 bits. The set drops duplicates, so its
// size of 100 shows that no id came twice.
TEST(ServiceLog, SessionIdsAreRandomAndLong) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = web::newSessionId();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Metrics, TheExpositionHasEveryFamilyWithItsTypeAndHelp) {
  web::Metrics metrics;
  metrics.started();
  metrics.started();
  // The durations 0.5 and 42 are chosen to fall in different buckets. Buckets are cumulative: up
  // to 1 and up to 30 hold one session, up to 60 and +Inf hold both, and the sum is 42.5.
  metrics.ended(web::EndReason::quit, 0.5);
  metrics.ended(web::EndReason::error, 42);
  metrics.runTimeError(53);
  metrics.refused(web::Refusal::origin);
  metrics.viewed(web::ViewMenu::general, 3);
  metrics.viewed(web::ViewMenu::general, 3);
  metrics.viewed(web::ViewMenu::programs, 1);
  // The gauges come from the caller, here 1 session and 4 connections. They are not worked out
  // from the counters: two sessions started and two ended, which would leave 0 active.
  const std::string text = metrics.exposition({1, 4}, "1.2.3");
  // Reasons that have not occurred, such as lost and fork, must still be written, with the value
  // 0.
  const std::string expected[] = {
      "# TYPE handbook_sessions_active gauge\nhandbook_sessions_active 1\n",
      "# TYPE handbook_sessions_started_total counter\nhandbook_sessions_started_total 2\n",
      "handbook_sessions_ended_total{reason=\"quit\"} 1\n",
      "handbook_sessions_ended_total{reason=\"lost\"} 0\n",
      "handbook_sessions_refused_total{reason=\"origin\"} 1\n",
      "handbook_sessions_refused_total{reason=\"fork\"} 0\n",
      "# TYPE handbook_session_duration_seconds histogram\n",
      "handbook_session_duration_seconds_bucket{le=\"1\"} 1\n",
      "handbook_session_duration_seconds_bucket{le=\"30\"} 1\n",
      "handbook_session_duration_seconds_bucket{le=\"60\"} 2\n",
      "handbook_session_duration_seconds_bucket{le=\"+Inf\"} 2\n",
      "handbook_session_duration_seconds_sum 42.5\n",
      "handbook_session_duration_seconds_count 2\n",
      "handbook_views_total{menu=\"general\",entry=\"3\"} 2\n",
      "handbook_views_total{menu=\"programs\",entry=\"1\"} 1\n",
      "handbook_run_time_errors_total{error=\"53\"} 1\n",
      "handbook_http_connections_active 4\n",
      "handbook_build_info{version=\"1.2.3\"} 1\n",
  };
  for (const std::string& line : expected) EXPECT_NE(text.find(line), std::string::npos) << line;
  // Every family has its HELP and TYPE, once, before its samples.
  std::regex family("# HELP (\\w+) .+\n# TYPE \\1 (counter|gauge|histogram)\n");
  // The back reference makes the TYPE line name the same family as the HELP line before it, so a
  // mismatched pair is not counted among the nine.
  EXPECT_EQ(
      std::distance(std::sregex_iterator(text.begin(), text.end(), family), std::sregex_iterator()),
      9);
  EXPECT_EQ(web::labelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
}

// The whole object is compared after the round trip, so a count that save leaves out shows up as a
// difference. Loading gives nothing for a count that is not a number or for an unknown reason,
// rather than a partly filled object.
TEST(Metrics, TheCountsSurviveAReloadAsText) {
  web::Metrics metrics;
  metrics.started();
  metrics.ended(web::EndReason::lost, 1234.5);
  metrics.refused(web::Refusal::busy);
  metrics.viewed(web::ViewMenu::programs, 6);
  metrics.runTimeError(63);
  std::optional<web::Metrics> back = web::Metrics::load(metrics.save());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, metrics);
  EXPECT_FALSE(web::Metrics::load("started many\n"));
  EXPECT_FALSE(web::Metrics::load("ended vanished 1\n"));
}

// The members of a report are, in order, its kind, menu, entry, end reason, error number and key
// count. The two reports differ in each of them, so a field lost or swapped in the encoding would
// show.
TEST(Channels, MessagesReadBackAsTheyWereWritten) {
  web::Report view{web::Report::Kind::view, web::ViewMenu::programs, 4, web::EndReason::quit, 0, 9};
  web::Report end{web::Report::Kind::end, web::ViewMenu::general, 0, web::EndReason::error, 63, 17};
  for (const web::Report& report : {view, end}) {
    EXPECT_EQ(web::decodeReport(web::encodeReport(report)), report);
  }
  // The tag has a different value in each of its eight bytes, so a cut to 32 bits or a mixed-up
  // byte order would be noticed.
  web::Spawned spawned{0x0123456789abcdefULL, 4242, 0};
  EXPECT_EQ(web::decodeSpawned(web::encodeSpawned(spawned)), spawned);
  std::optional<web::Handoff> handoff = web::decodeHandoff(web::encodeHandoff({7, "GET /session"}));
  ASSERT_TRUE(handoff);
  EXPECT_EQ(handoff->tag, 7u);
  EXPECT_EQ(handoff->request, "GET /session");
  // Another message's bytes, a cut one, one of another version: none is taken.
  const std::string report = web::encodeReport(end);
  // A decoder checks the message's kind and its exact length: one byte too few and one too many
  // are both refused.
  EXPECT_FALSE(web::decodeSpawned(report));
  EXPECT_FALSE(web::decodeReport(report.substr(0, report.size() - 1)));
  EXPECT_FALSE(web::decodeReport(report + "x"));
  // The byte at index 1 is the version, and a decoder takes no other than its own.
  std::string newer = report;
  newer[1] = 2;
  EXPECT_FALSE(web::decodeReport(newer));
}

// A child sends the write end of a pipe over the channel; the parent then proves whose message it
// was and that the descriptor works.
TEST(Channels, CarryADescriptorAndTheSendersPid) {
  std::optional<std::array<int, 2>> channel = web::makeChannel();
  ASSERT_TRUE(channel);
  int on = 1;
  // The kernel passes on the sender's pid only where this option is set, so it is set on the
  // receiving end before the child exists to send.
  ASSERT_EQ(::setsockopt((*channel)[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The child leaves by _exit so that it neither runs the rest of the tests nor flushes output
    // buffers it inherited from the parent.
    bool sent = web::sendMessage((*channel)[1], "with a pipe", pipe[1]);
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe[1]);
  // Once the child has exited with 0 its message is already queued, and the descriptor inside it
  // stays open although the child is gone.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  std::optional<web::Received> got = web::receiveMessage((*channel)[0], true);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, "with a pipe");
  EXPECT_EQ(got->sender, child);
  ASSERT_GE(got->descriptor, 0);
  // The received descriptor must close on exec, or a program started later would inherit it.
  EXPECT_EQ(::fcntl(got->descriptor, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  // The parent closed its own pipe[1] and the child has exited, so a byte that arrives at pipe[0]
  // can only have come through the received descriptor.
  ASSERT_EQ(::write(got->descriptor, "!", 1), 1);  // the very pipe
  char byte = 0;
  EXPECT_EQ(::read(pipe[0], &byte, 1), 1);
  ::close(got->descriptor);
  // It starts as true so that the first check proves the call clears it. Both calls return
  // nothing; this flag alone tells an idle channel from a closed one.
  bool gone = true;
  EXPECT_FALSE(web::receiveMessage((*channel)[0], false, &gone));
  EXPECT_FALSE(gone);  // nothing waits, but the other end is there
  ::close((*channel)[1]);
  EXPECT_FALSE(web::receiveMessage((*channel)[0], false, &gone));
  EXPECT_TRUE(gone);
  ::close((*channel)[0]);
  ::close(pipe[0]);
}

TEST(Reload, TheStateReadsBackAsItWasWritten) {
  web::ReloadState state;
  state.listener = 5;
  state.metricsListener = 6;
  state.reports = 7;
  state.sessionReports = 8;
  // The request text is built with an explicit length because it has a zero byte inside, where a
  // plain C string would end after "Ho".
  state.connections = {{9, false, false, ""},
                       {10, true, false, std::string("GET / HTTP/1.1\r\nHo\0st", 22)},
                       {11, false, true, ""}};
  state.sessions = "session 42 0123 192.0.2.7 1000 3\ncount started 1\n";
  std::optional<web::ReloadState> back = web::decodeReloadState(web::encodeReloadState(state));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, state);
  // A metrics listener of -1 means there is none; that, and an empty list of connections, must
  // survive the round trip as well.
  state.metricsListener = -1;
  state.connections.clear();
  EXPECT_EQ(web::decodeReloadState(web::encodeReloadState(state)), state);
  // In turn: no text, another version number, no listener line, an unknown word in a connection
  // line, and a listener that is not a number.
  for (std::string_view bad :
       {"", "handbook-reload 2\nlistener 5\nreports 7 8\n", "handbook-reload 1\nreports 7 8\n",
        "handbook-reload 1\nlistener 5\nreports 7 8\nconnection 9 page x -\n",
        "handbook-reload 1\nlistener five\nreports 7 8\n"}) {
    EXPECT_FALSE(web::decodeReloadState(bad)) << bad;
  }
}

// An empty verdict means the new program can take over; a verdict with a value is a refusal. The
// first argument is a wait status, so 1 << 8 is exit code 1 and a bare SIGSEGV is death by that
// signal. Both outweigh a correct line.
TEST(Reload, TheCheckMustSayItCanTakeOver) {
  const std::string ready = web::reloadCheckLine();
  EXPECT_FALSE(web::checkVerdict(0, ready));
  EXPECT_TRUE(web::checkVerdict(0, ""));  // another program that happens to exit 0
  EXPECT_TRUE(web::checkVerdict(1 << 8, ready));
  EXPECT_TRUE(web::checkVerdict(SIGSEGV, ready));
}

// An absolute path is kept, a relative one with a slash is joined to the working directory, and a
// bare name is searched for. For sh the expected answer is the first of three usual directories
// that holds an executable one.
TEST(Reload, TheProgramsPathIsTheOneItWasStartedFrom) {
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(web::programPath("/usr/bin/handbook"), "/usr/bin/handbook");
  EXPECT_EQ(web::programPath("build/handbook"), std::string(here) + "/build/handbook");
  EXPECT_EQ(web::programPath("sh"), [] {
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
      if (::access((std::string(dir) + "/sh").c_str(), X_OK) == 0) return std::string(dir) + "/sh";
    }
    return std::string();
  }());
}

// The table, fed as the server feeds it, writes these lines.
TEST(SessionTable, LogsEachSessionFromStartToEnd) {
  // With false the table writes its log lines; the quiet table of the next test is made with true.
  web::SessionTable table(false);
  const std::string log = standardErrorOf([&] {
    // A handoff returns a tag, and spawned ties that tag to a process id. From then on reports and
    // exits find the session by process id alone.
    std::uint64_t first = table.handOff("192.0.2.7");
    std::uint64_t second = table.handOff("2001:db8::7");
    std::uint64_t third = table.handOff("192.0.2.8");
    // Sessions count from the handoff on, before their processes exist.
    EXPECT_EQ(table.count(), 3u);
    EXPECT_TRUE(table.spawned({first, 101, 0}));
    EXPECT_TRUE(table.spawned({second, 102, 0}));
    // A failed start writes two lines, the refusal with reason fork and the system's error text,
    // and it ends the session's place in the table.
    EXPECT_FALSE(table.spawned({third, 0, EAGAIN}));
    EXPECT_FALSE(table.spawned({99, 103, 0}));  // no such handoff
    table.reported(101, {web::Report::Kind::view, web::ViewMenu::general, 3, {}, 0, 2});
    table.reported(101, {web::Report::Kind::view, web::ViewMenu::programs, 1, {}, 0, 6});
    // This writes no line yet. The reason, the error number and the key count are kept until the
    // process exits, which is why the end line comes after the refusal logged below.
    table.reported(101, {web::Report::Kind::end, {}, 0, web::EndReason::error, 63, 9});
    // Process 555 belongs to no session, so its report leaves neither a line nor a count.
    table.reported(555, {web::Report::Kind::view, web::ViewMenu::general, 1, {}, 0, 1});
    table.refused("198.51.100.1", web::Refusal::origin);
    EXPECT_TRUE(table.exited(101, 1 << 8));
    EXPECT_TRUE(table.exited(102, SIGSEGV));  // no end reported: lost
    EXPECT_FALSE(table.exited(555, 0));
  });
  // Ids and durations differ from run to run, so they are replaced by fixed words before the text
  // is compared whole.
  std::string shown = std::regex_replace(log, std::regex("session=[0-9a-f]{32}"), "session=ID");
  shown = std::regex_replace(shown, std::regex("duration=[0-9]+\\.[0-9]{3}"), "duration=S");
  EXPECT_EQ(shown,
            "event=start session=ID client=192.0.2.7\n"
            "event=start session=ID client=2001:db8::7\n"
            "event=refused client=192.0.2.8 reason=fork\n"
            "event=error message=\"cannot start a session: Resource temporarily unavailable\"\n"
            "event=view session=ID menu=general entry=3\n"
            "event=view session=ID menu=programs entry=1\n"
            "event=refused client=198.51.100.1 reason=origin\n"
            "event=end session=ID client=192.0.2.7 reason=error duration=S keys=9 error=63\n"
            "event=end session=ID client=2001:db8::7 reason=lost duration=S keys=0 "
            "signal=SIGSEGV\n");
  // Two sessions exited and the third never started, so nothing may be left over.
  EXPECT_EQ(table.count(), 0u);
  const std::string metrics = table.metrics().exposition({}, "x");
  for (const char* line : {"handbook_sessions_started_total 2\n",
                           "handbook_sessions_ended_total{reason=\"error\"} 1\n",
                           "handbook_sessions_ended_total{reason=\"lost\"} 1\n",
                           "handbook_sessions_refused_total{reason=\"fork\"} 1\n",
                           "handbook_sessions_refused_total{reason=\"origin\"} 1\n",
                           "handbook_views_total{menu=\"general\",entry=\"3\"} 1\n",
                           "handbook_run_time_errors_total{error=\"63\"} 1\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line;
  }
}

// Quiet silences the lines only: sessions and views are still counted, and they pass through save
// and load into a second table that does log.
TEST(SessionTable, QuietCountsAllTheSameAndSurvivesAReload) {
  web::SessionTable table(true);
  const std::string log = standardErrorOf([&] {
    EXPECT_TRUE(table.spawned({table.handOff("192.0.2.7"), 101, 0}));
    EXPECT_TRUE(table.spawned({table.handOff("192.0.2.8"), 102, 0}));
    table.reported(101, {web::Report::Kind::view, web::ViewMenu::general, 5, {}, 0, 3});
    // This session has reported its end but has not exited when the table is saved, so its reason
    // must travel in the saved text to appear as quit later.
    table.reported(102, {web::Report::Kind::end, {}, 0, web::EndReason::quit, 0, 4});
    table.refused("192.0.2.9", web::Refusal::busy);
  });
  EXPECT_EQ(log, "");
  web::SessionTable next(false);
  ASSERT_TRUE(next.load(table.save()));
  EXPECT_EQ(next.count(), 2u);
  EXPECT_TRUE(next.isSession(101));
  const std::string ends = standardErrorOf([&] {
    EXPECT_TRUE(next.exited(102, 0));
    // Killed with no end reported, the session is logged as lost, with the 3 keys of its last view
    // report, which came through the reload.
    EXPECT_TRUE(next.exited(101, SIGKILL));
  });
  EXPECT_NE(ends.find("client=192.0.2.8 reason=quit duration="), std::string::npos) << ends;
  EXPECT_NE(ends.find("client=192.0.2.7 reason=lost duration="), std::string::npos) << ends;
  EXPECT_NE(ends.find(" keys=3 signal=SIGKILL"), std::string::npos) << ends;
  EXPECT_NE(next.metrics().exposition({}, "x").find(
                "handbook_views_total{menu=\"general\",entry=\"5\"} 1"),
            std::string::npos);
  // A session line that is cut short makes the load fail.
  EXPECT_FALSE(next.load("session 1 x\n"));
}

}  // namespace
