#include "web/session_socket.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <functional>

#include "browser/session.h"
#include "web/children.h"
#include "web/frame_codec.h"
#include "web/frame_deflate.h"

// The session's side of the WebSocket
// ===================================
// The session runs synchronously, as on any front end; its waits run this process's own
// I/O loop until what they wait for has happened. One read is outstanding whenever fewer
// than kKeysHeld keys are waiting, so keys sent faster than the session takes them wait in
// the socket, not here. A frame is sent only when the session is about to wait with no key
// in hand, as on the terminal: a burst of keys costs one frame, after its last key.
//
// Beast answers pings, and sends one itself after half of kSilenceLimit without a byte
// from the page; after the whole limit the page is taken to be gone. Neither counts as a
// key, so neither holds off the session's idle limit.

namespace web {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using console::KeyWord;
using console::TextScreen;

constexpr std::size_t kKeysHeld = 256;
constexpr auto kHandshakeLimit = std::chrono::seconds(30);
constexpr auto kSilenceLimit = std::chrono::seconds(60);
constexpr auto kCloseLimit = std::chrono::seconds(2);

class SocketFrontEnd final : public console::FrontEnd {
 public:
  SocketFrontEnd(asio::io_context& io, tcp::socket socket, int signalFd,
                 const SessionSettings& settings)
      : io_(io), ws_(std::move(socket)), signals_(io, signalFd), settings_(settings) {}

  // Answers the upgrade. False when the handshake fails or the server is stopping.
  bool accept(const UpgradeRequest& request);

  void show(const TextScreen& screen, const console::Whereabouts& place) override {
    present(screen, place);
  }
  std::optional<KeyWord> pollKey() override;
  std::optional<KeyWord> waitKey(std::optional<console::Millis> limit) override;
  void end(const TextScreen& screen, const console::Whereabouts& place,
           console::SessionEnd how) noexcept override;

 private:
  bool over() const { return peerGone_ || stopping_; }
  std::optional<KeyWord> take();
  void read();
  void watchSignals();
  void present(const TextScreen& screen, const console::Whereabouts& place);
  void close(const websocket::close_reason& reason);
  // Runs the I/O loop until `done` holds or the deadline passes; false at the deadline.
  bool runUntil(const std::function<bool()>& done, std::optional<Clock::time_point> deadline);

  asio::io_context& io_;
  // Without permessage-deflate, which is never offered: frames are compressed as the
  // protocol's own (FrameDeflater), with a window that reaches across them.
  websocket::stream<tcp::socket, false> ws_;
  asio::posix::stream_descriptor signals_;
  signalfd_siginfo signal_{};
  const SessionSettings& settings_;
  beast::flat_buffer in_;
  std::deque<KeyWord> keys_;
  std::optional<Sent> sent_;  // what the page shows: the screen and the place last sent
  std::string out_;
  FrameDeflater deflater_;
  bool reading_ = false;
  bool writing_ = false;
  bool peerGone_ = false;
  bool stopping_ = false;
};

bool SocketFrontEnd::accept(const UpgradeRequest& request) {
  ws_.set_option(websocket::stream_base::timeout{kHandshakeLimit, kSilenceLimit, true});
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
  read();
  return true;
}

void SocketFrontEnd::watchSignals() {
  signals_.async_read_some(asio::buffer(&signal_, sizeof signal_),
                           [this](beast::error_code error, std::size_t) {
                             if (!error) stopping_ = true;
                           });
}

void SocketFrontEnd::read() {
  reading_ = true;
  ws_.async_read(in_, [this](beast::error_code error, std::size_t) {
    reading_ = false;
    if (error) {
      peerGone_ = true;
      return;
    }
    if (ws_.got_binary()) {
      auto data = in_.cdata();
      for (KeyWord key : decodeKeys({static_cast<const char*>(data.data()), data.size()})) {
        keys_.push_back(key);
      }
    }
    in_.consume(in_.size());
    if (keys_.size() < kKeysHeld) read();
  });
}

std::optional<KeyWord> SocketFrontEnd::take() {
  if (keys_.empty()) return std::nullopt;
  KeyWord key = keys_.front();
  keys_.pop_front();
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
  io_.poll();
  if (io_.stopped()) io_.restart();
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

void SocketFrontEnd::close(const websocket::close_reason& reason) {
  bool done = false;
  ws_.async_close(reason, [&](beast::error_code) { done = true; });
  runUntil([&] { return done; }, Clock::now() + kCloseLimit);
}

void SocketFrontEnd::end(const TextScreen& screen, const console::Whereabouts& place,
                         console::SessionEnd how) noexcept {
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

int runSocketSession(int connection, const UpgradeRequest& request,
                     const SessionSettings& settings) {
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

  SocketFrontEnd frontEnd(io, std::move(socket), signalFd, settings);
  if (!frontEnd.accept(request)) return 1;
  browser::Session session(frontEnd, settings.session);
  return session.run() == console::SessionEnd::orderly ? 0 : 1;
}

}  // namespace web
