#include "web/session_socket.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <functional>

#include "browser/session.h"
#include "web/channels.h"
#include "web/frame_codec.h"
#include "web/frame_deflate.h"
#include "web/spawner.h"
#include "web/upgrade_request.h"

// The session's side of the WebSocket
// ===================================
// The session runs synchronously, as on any front end; its waits run this process's own
// I/O loop until what they wait for has happened. One read is outstanding whenever fewer
// than kKeysHeld keys are waiting, so keys sent faster than the session takes them wait in
// the socket, not here. A frame is sent only when the session is about to wait with no key
// in hand, as on the terminal: a burst of keys costs one frame, after its last key.
//
// Beast answers pings. The session sends one itself after half of kSilenceLimit without a
// frame from the page; after the whole limit the page is taken to be gone. Neither counts
// as a key, so neither holds off the session's idle limit. The silence is kept by a coarse
// timer of the session's own, which looks at when the page was last heard from: Beast's
// timer would be set again at every frame read, a system call on every key.
//
// An echo costs the key's read and the frame's write, and between them no system call: the
// wait for a key typed ahead (pollKey) runs the loop only when a read has been handed over
// to run later, which is how Beast gives a message it already holds.
//
// What the server logs and counts of the session comes from here: the keys taken, each
// topic or program opened (a view: a reading place shown whose page is 1, or whose topic
// or program is not the one last read; so going back from the degree-programs menu to the
// topic's text is no new view, and a topic paged through wholly on keys typed ahead, never
// shown, is none either), and how the session ended.

namespace web {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using console::KeyWord;
using console::TextScreen;
using console::Whereabouts;

constexpr std::size_t kKeysHeld = 256;
constexpr auto kHandshakeLimit = std::chrono::seconds(30);
constexpr auto kSilenceLimit = std::chrono::seconds(60);
constexpr auto kPingAfter = kSilenceLimit / 2;
constexpr auto kCloseLimit = std::chrono::seconds(2);

// The loop's executor, keeping count of the handlers given to it to run later and not yet
// run: a read that completes with no I/O, from a message Beast already holds, is handed
// over that way.
class NotingExecutor {
 public:
  using Inner = asio::io_context::executor_type;
  NotingExecutor(Inner inner, std::size_t* waiting) : inner_(inner), waiting_(waiting) {}

  asio::execution_context& context() const noexcept { return inner_.context(); }
  void on_work_started() const noexcept { inner_.on_work_started(); }
  void on_work_finished() const noexcept { inner_.on_work_finished(); }
  template <class Function, class Allocator>
  void dispatch(Function&& f, const Allocator& a) const {
    if (inner_.running_in_this_thread()) {
      inner_.dispatch(std::forward<Function>(f), a);
    } else {
      inner_.post(counted(std::forward<Function>(f)), a);
    }
  }
  template <class Function, class Allocator>
  void post(Function&& f, const Allocator& a) const {
    inner_.post(counted(std::forward<Function>(f)), a);
  }
  template <class Function, class Allocator>
  void defer(Function&& f, const Allocator& a) const {
    inner_.defer(counted(std::forward<Function>(f)), a);
  }
  // Executors must compare, though this loop never does.
  [[maybe_unused]] friend bool operator==(const NotingExecutor& a,
                                          const NotingExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.waiting_ == b.waiting_;
  }

 private:
  template <class Function>
  auto counted(Function&& f) const {
    ++*waiting_;
    return [waiting = waiting_, f = std::decay_t<Function>(std::forward<Function>(f))]() mutable {
      --*waiting;
      f();
    };
  }

  Inner inner_;
  std::size_t* waiting_;
};

class SocketFrontEnd final : public console::FrontEnd {
 public:
  SocketFrontEnd(asio::io_context& io, tcp::socket socket, int signalFd,
                 const SessionSettings& settings, int reports)
      : io_(io),
        ws_(std::move(socket)),
        signals_(io, signalFd),
        silence_(io),
        settings_(settings),
        reports_(reports) {}

  // Answers the upgrade. False when the handshake fails or the server is stopping.
  bool accept(const UpgradeRequest& request);

  void show(const TextScreen& screen, const Whereabouts& place) override;
  std::optional<KeyWord> pollKey() override;
  std::optional<KeyWord> waitKey(std::optional<console::Millis> limit) override;
  void end(const TextScreen& screen, const Whereabouts& place,
           console::SessionEnd how) noexcept override;

  // Tells the server how the session ended: `how`, as the session ended, or nothing when it
  // never started (its handshake failed).
  void reportEnd(std::optional<console::SessionEnd> how) noexcept;

 private:
  bool over() const { return peerGone_ || stopping_; }
  std::optional<KeyWord> take();
  void noteView(const Whereabouts& place) noexcept;
  void read();
  void watchSignals();
  void heard() { lastHeard_ = Clock::now(); }
  void watchSilence();
  void present(const TextScreen& screen, const console::Whereabouts& place);
  void close(const websocket::close_reason& reason);
  // Runs the I/O loop until `done` holds or the deadline passes; false at the deadline.
  bool runUntil(const std::function<bool()>& done, std::optional<Clock::time_point> deadline);

  asio::io_context& io_;
  // Without permessage-deflate, which is never offered: frames are compressed as the
  // protocol's own (FrameDeflater), with a window that reaches across them.
  websocket::stream<tcp::socket, false> ws_;
  asio::posix::stream_descriptor signals_;
  asio::steady_timer silence_;
  Clock::time_point lastHeard_ = Clock::now();
  Clock::time_point lastPing_{};
  bool pinging_ = false;
  std::size_t handedOver_ = 0;  // the reads' handlers given to the loop, not yet run
  signalfd_siginfo signal_{};
  const SessionSettings& settings_;
  const int reports_;
  beast::flat_buffer in_;
  std::deque<KeyWord> keys_;
  std::optional<Sent> sent_;  // what the page shows: the screen and the place last sent
  std::string out_;
  FrameDeflater deflater_;
  bool reading_ = false;
  bool writing_ = false;
  bool peerGone_ = false;
  bool stopping_ = false;
  std::uint32_t keysTaken_ = 0;
  int errorCode_ = 0;
  // Of the place last shown, what tells a view; and the topic or program last read.
  struct Shown {
    Whereabouts::Kind kind;
    Whereabouts::Menu menu;
    int number;
    int page;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  std::optional<Shown> lastShown_;
  std::optional<std::pair<Whereabouts::Menu, int>> lastRead_;
};

bool SocketFrontEnd::accept(const UpgradeRequest& request) {
  // Beast keeps the handshake's limit (and the closing one's); the silence is watchSilence's.
  ws_.set_option(websocket::stream_base::timeout{kHandshakeLimit,
                                                 websocket::stream_base::none(), false});
  ws_.control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
  // Every answer, a refused handshake's too, carries the headers that the server's have.
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set("Server", "handbook");
    response.set("Content-Security-Policy", "default-src 'self'");
    response.set("X-Content-Type-Options", "nosniff");
    if (response.result() != beast::http::status::switching_protocols) {
      response.set(beast::http::field::content_type, "text/plain; charset=utf-8");
    }
  }));
  ws_.read_message_max(largestKeysMessage);
  ws_.binary(true);
  ws_.auto_fragment(false);
  beast::error_code ignored;
  ws_.next_layer().set_option(tcp::no_delay(true), ignored);
  watchSignals();
  bool done = false;
  beast::error_code failure;
  ws_.async_accept(request, [&](beast::error_code error) {
    failure = error;
    done = true;
  });
  runUntil([&] { return done || stopping_; }, std::nullopt);
  if (!done || failure) return false;
  heard();
  watchSilence();
  read();
  return true;
}

void SocketFrontEnd::watchSilence() {
  const bool pinged = pinging_ || lastPing_ > lastHeard_;
  silence_.expires_at(lastHeard_ + (pinged ? kSilenceLimit : kPingAfter));
  silence_.async_wait([this](beast::error_code error) {
    if (error || over()) return;
    const Clock::time_point now = Clock::now();
    if (now - lastHeard_ >= kSilenceLimit) {
      // Gone: what waits on the socket ends with an error.
      peerGone_ = true;
      beast::error_code ignored;
      ws_.next_layer().close(ignored);
      return;
    }
    if (now - lastHeard_ >= kPingAfter && !pinging_ && lastPing_ <= lastHeard_) {
      pinging_ = true;
      lastPing_ = now;
      ws_.async_ping({}, [this](beast::error_code failure) {
        pinging_ = false;
        if (failure) peerGone_ = true;
      });
    }
    watchSilence();
  });
}

void SocketFrontEnd::watchSignals() {
  signals_.async_read_some(asio::buffer(&signal_, sizeof signal_),
                           [this](beast::error_code error, std::size_t) {
                             if (!error) stopping_ = true;
                           });
}

void SocketFrontEnd::read() {
  reading_ = true;
  auto done = [this](beast::error_code error, std::size_t) {
    reading_ = false;
    if (error) {
      peerGone_ = true;
      return;
    }
    heard();
    if (ws_.got_binary()) {
      auto data = in_.cdata();
      for (KeyWord key : decodeKeys({static_cast<const char*>(data.data()), data.size()})) {
        keys_.push_back(key);
      }
    }
    in_.consume(in_.size());
    if (keys_.size() < kKeysHeld) read();
  };
  ws_.async_read(in_, asio::bind_executor(NotingExecutor(io_.get_executor(), &handedOver_),
                                          std::move(done)));
}

std::optional<KeyWord> SocketFrontEnd::take() {
  if (keys_.empty()) return std::nullopt;
  KeyWord key = keys_.front();
  keys_.pop_front();
  ++keysTaken_;
  if (!reading_ && !over() && keys_.size() < kKeysHeld) read();
  return key;
}

bool SocketFrontEnd::runUntil(const std::function<bool()>& done,
                              std::optional<Clock::time_point> deadline) {
  while (!done()) {
    auto left = std::chrono::hours(1) + Clock::duration::zero();
    if (deadline) {
      Clock::time_point now = Clock::now();
      if (now >= *deadline) return false;
      left = std::min<Clock::duration>(left, *deadline - now);
    }
    io_.run_one_for(left);
    if (io_.stopped()) io_.restart();
  }
  return true;
}

std::optional<KeyWord> SocketFrontEnd::pollKey() {
  if (std::optional<KeyWord> key = take()) return key;
  // Keys held are those read, and those of a message Beast holds, whose read is handed to
  // the loop to complete: without one, there is nothing to run.
  if (handedOver_ != 0) {
    io_.poll();
    if (io_.stopped()) io_.restart();
  }
  if (std::optional<KeyWord> key = take()) return key;
  if (over()) throw console::InputEnded{};
  return std::nullopt;
}

std::optional<KeyWord> SocketFrontEnd::waitKey(std::optional<console::Millis> limit) {
  if (std::optional<KeyWord> key = take()) return key;
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  runUntil([this] { return !keys_.empty() || over(); }, deadline);
  if (std::optional<KeyWord> key = take()) return key;
  if (over()) throw console::InputEnded{};
  return std::nullopt;  // the idle limit
}

void SocketFrontEnd::present(const TextScreen& screen, const console::Whereabouts& place) {
  out_ = encodeFrame(sent_ ? &*sent_ : nullptr, screen, place);
  sent_ = Sent{screen, place};
  if (out_.empty() || peerGone_) return;
  const std::string_view message = deflater_.pack(out_);
  writing_ = true;
  ws_.async_write(asio::buffer(message), [this](beast::error_code error, std::size_t) {
    writing_ = false;
    if (error) peerGone_ = true;
  });
  runUntil([this] { return !writing_ || stopping_; }, std::nullopt);
  if (writing_) {
    // The server is stopping and the page takes nothing: give up on it.
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
    runUntil([this] { return !writing_; }, std::nullopt);
    peerGone_ = true;
  }
}

void SocketFrontEnd::show(const TextScreen& screen, const Whereabouts& place) {
  present(screen, place);
  noteView(place);
}

void SocketFrontEnd::noteView(const Whereabouts& place) noexcept {
  const Shown shown{place.kind, place.menu, place.number, place.page};
  if (lastShown_ == shown) return;
  lastShown_ = shown;
  if (place.kind != Whereabouts::Kind::reading) return;
  const std::pair<Whereabouts::Menu, int> read{place.menu, place.number};
  const bool opened = place.page == 1 || lastRead_ != read;
  lastRead_ = read;
  if (!opened) return;
  Report report;
  report.kind = Report::Kind::view;
  report.menu =
      place.menu == Whereabouts::Menu::degreePrograms ? ViewMenu::programs : ViewMenu::general;
  report.entry = place.number;
  report.keys = keysTaken_;
  sendMessage(reports_, encodeReport(report));
}

void SocketFrontEnd::reportEnd(std::optional<console::SessionEnd> how) noexcept {
  Report report;
  report.kind = Report::Kind::end;
  report.keys = keysTaken_;
  using console::SessionEnd;
  if (how == SessionEnd::orderly) {
    report.reason = EndReason::quit;
  } else if (how == SessionEnd::runTimeError) {
    report.reason = EndReason::error;
    report.error = errorCode_;
  } else if (how == SessionEnd::idle) {
    report.reason = EndReason::idle;
  } else {
    report.reason = stopping_ ? EndReason::stopped : EndReason::closed;
  }
  sendMessage(reports_, encodeReport(report));
}

void SocketFrontEnd::close(const websocket::close_reason& reason) {
  bool done = false;
  ws_.async_close(reason, [&](beast::error_code) { done = true; });
  runUntil([&] { return done; }, Clock::now() + kCloseLimit);
}

void SocketFrontEnd::end(const TextScreen& screen, const Whereabouts& place,
                         console::SessionEnd how) noexcept {
  if (place.kind == Whereabouts::Kind::runTimeError) errorCode_ = place.errorCode;
  noteView(place);
  try {
    if (peerGone_) return;
    present(screen, place);
    if (peerGone_) return;
    if (stopping_) {
      close({websocket::close_code::going_away, "The server is stopping."});
    } else if (how == console::SessionEnd::idle) {
      close({websocket::close_code::normal, settings_.idleNotice});
    } else {
      close(websocket::close_code::normal);
    }
  } catch (...) {
    // The process ends next, and the connection with it.
  }
}

}  // namespace

std::string requestBytes(UpgradeRequest request) {
  beast::http::request_serializer<beast::http::string_body> serializer{request};
  serializer.split(true);
  std::string bytes;
  beast::error_code failure;
  while (!failure && !serializer.is_header_done()) {
    serializer.next(failure, [&](beast::error_code&, const auto& buffers) {
      for (auto buffer : beast::buffers_range_ref(buffers)) {
        bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
      }
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  return bytes;
}

std::optional<UpgradeRequest> readRequestBytes(std::string_view bytes) {
  beast::http::request_parser<beast::http::string_body> parser;
  parser.body_limit(0);
  beast::error_code failure;
  std::size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), failure);
  if (failure || used != bytes.size() || !parser.is_done()) return std::nullopt;
  return parser.release();
}

void prepareSessions() {
  // A request read and written again: the parser's tables and the serializer's constants.
  std::optional<UpgradeRequest> request = readRequestBytes(
      "GET /session HTTP/1.1\r\nHost: handbook\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  if (request) requestBytes(std::move(*request));
  FrameDeflater::prepare();  // the compressor's tables
}

int runSocketSession(int connection, std::string_view requestText, const SessionSettings& settings,
                     int reports) {
  asio::io_context io(1);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 1;
  tcp::socket socket(io);
  beast::error_code failure;
  socket.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), connection, failure);
  if (failure) return 1;
  const sigset_t taken = sessionEndingSignalSet();
  int signalFd = ::signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd < 0) return 1;

  SocketFrontEnd frontEnd(io, std::move(socket), signalFd, settings, reports);
  std::optional<UpgradeRequest> request = readRequestBytes(requestText);
  if (!request || !frontEnd.accept(*request)) {
    frontEnd.reportEnd(std::nullopt);
    return 1;
  }
  browser::Session session(frontEnd, settings.session);
  console::SessionEnd end = session.run();
  frontEnd.reportEnd(end);
  return end == console::SessionEnd::orderly ? 0 : 1;
}

}  // namespace web
