#include "web/server.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdio>
#include <deque>
#include <memory>

#include "browser/session.h"
#include "web/children.h"
#include "web/http_policy.h"
#include "web/session_socket.h"

// The server process
// ==================
// One thread, one Asio loop: the listener, the HTTP connections, and a signalfd for
// SIGTERM, SIGINT and SIGCHLD (blocked, so they arrive only there). A WebSocket upgrade
// that passes the checks is not answered here: the loop hands the connection and its
// request to a new child process, outside any handler, and closes its own copy. The child
// answers the upgrade and runs the session; the server reaps it when it ends.

namespace web {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Response = http::response<http::string_body>;

constexpr auto kRequestLimit = std::chrono::seconds(30);
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 8 * 1024;
constexpr auto kStopGrace = std::chrono::seconds(5);

bool isParseError(const beast::error_code& error) {
  return &error.category() == &make_error_code(http::error::bad_target).category();
}

Response plainResponse(http::status status, unsigned version, std::string_view text) {
  Response response{status, version};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(text) + "\n";
  return response;
}

class Server;

// One HTTP connection: requests in turn, until it closes, times out or becomes a session.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}
  void start() { readRequest(); }

 private:
  void readRequest();
  void onRequest(beast::error_code error);
  void send(Response response, bool keepAlive);

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  Server& server_;
};

class Server {
 public:
  explicit Server(const ServerOptions& options)
      : options_(options),
        pages_(options.fontDirectory),
        settings_{options.session, options.idleNotice},
        acceptor_(io_),
        signals_(io_) {}

  int run();
  // The response to a request, or nothing when the connection is to become a session.
  std::optional<Response> answer(const UpgradeRequest& request);
  void startSession(tcp::socket socket, UpgradeRequest request) {
    pending_.push_back({std::move(socket), std::move(request)});
  }

 private:
  struct PendingSession {
    tcp::socket socket;
    UpgradeRequest request;
  };

  bool listen();
  bool watchSignals();
  void accept();
  void readSignal();
  void startPending();
  Response fileResponse(const UpgradeRequest& request, const PageFile& file) const;

  const ServerOptions& options_;
  Pages pages_;
  SessionSettings settings_;
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  asio::posix::stream_descriptor signals_;
  signalfd_siginfo signal_{};
  SessionProcesses children_;
  std::deque<PendingSession> pending_;
  bool stopping_ = false;
};

// --- Connections ------------------------------------------------------------------------

void Connection::readRequest() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  stream_.expires_after(kRequestLimit);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code error, std::size_t) {
                     self->onRequest(error);
                   });
}

void Connection::onRequest(beast::error_code error) {
  if (error) {
    // A request that cannot be read is told so; a connection that closed or fell silent
    // is just closed.
    if (isParseError(error) && error != http::error::end_of_stream) {
      send(plainResponse(http::status::bad_request, 11, "Bad request."), false);
    } else {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }
    return;
  }
  UpgradeRequest request = parser_->release();
  std::optional<Response> response = server_.answer(request);
  if (!response) {
    stream_.expires_never();
    server_.startSession(stream_.release_socket(), std::move(request));
    return;
  }
  send(std::move(*response), request.keep_alive());
}

void Connection::send(Response response, bool keepAlive) {
  response.set("Content-Security-Policy", "default-src 'self'");
  response.set("X-Content-Type-Options", "nosniff");
  response.set(http::field::cache_control, "no-cache");
  response.keep_alive(keepAlive);
  response.prepare_payload();
  response_ = std::make_shared<Response>(std::move(response));
  stream_.expires_after(kRequestLimit);
  http::async_write(stream_, *response_,
                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                      bool again = !error && !self->response_->need_eof();
                      self->response_.reset();
                      if (again) {
                        self->readRequest();
                      } else {
                        beast::error_code ignored;
                        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                      }
                    });
}

// --- The server -------------------------------------------------------------------------

std::optional<Response> Server::answer(const UpgradeRequest& request) {
  const unsigned version = request.version();
  std::optional<std::string_view> path = targetPath(request.target());
  if (!path) return plainResponse(http::status::bad_request, version, "Bad request.");
  if (*path == sessionPath) {
    if (!websocket::is_upgrade(request)) {
      Response response = plainResponse(http::status::upgrade_required, version,
                                        "This address takes a WebSocket.");
      response.set(http::field::upgrade, "websocket");
      return response;
    }
    auto field = [&](http::field name) -> std::optional<std::string_view> {
      auto found = request.find(name);
      if (found == request.end()) return std::nullopt;
      return found->value();
    };
    if (!originAllowed(field(http::field::origin), field(http::field::host),
                       options_.allowedOrigins)) {
      return plainResponse(http::status::forbidden, version,
                           "A page from another origin may not open a session here.");
    }
    if (children_.count() + pending_.size() >= static_cast<std::size_t>(options_.maxSessions)) {
      Response response = plainResponse(http::status::service_unavailable, version,
                                        "The handbook is busy. Please try again shortly.");
      response.set(http::field::retry_after, "10");
      return response;
    }
    return std::nullopt;
  }
  const PageFile* file = pages_.find(*path);
  if (file == nullptr) return plainResponse(http::status::not_found, version, "Not found.");
  return fileResponse(request, *file);
}

Response Server::fileResponse(const UpgradeRequest& request, const PageFile& file) const {
  const unsigned version = request.version();
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    Response response =
        plainResponse(http::status::method_not_allowed, version, "Method not allowed.");
    response.set(http::field::allow, "GET, HEAD");
    return response;
  }
  Response response{http::status::ok, version};
  response.set(http::field::content_type, file.contentType);
  if (request.method() == http::verb::head) {
    response.content_length(file.body.size());
  } else {
    response.body() = std::string(file.body);
  }
  return response;
}

bool Server::listen() {
  beast::error_code error;
  asio::ip::address address = asio::ip::make_address(options_.address, error);
  if (error) {
    std::fprintf(stderr, "handbook: cannot listen on '%s': not an IP address\n",
                 options_.address.c_str());
    return false;
  }
  tcp::endpoint endpoint(address, options_.port);
  acceptor_.open(endpoint.protocol(), error);
  if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::fprintf(stderr, "handbook: cannot listen on %s port %u: %s\n", options_.address.c_str(),
                 static_cast<unsigned>(options_.port), error.message().c_str());
    return false;
  }
  tcp::endpoint bound = acceptor_.local_endpoint();
  std::string host = bound.address().to_string();
  if (bound.address().is_v6()) host = "[" + host + "]";
  // The start-up line: flushed at once, so whoever started the server (through a pipe
  // as well) learns the address now.
  std::printf("Serving the handbook at http://%s:%u/\n", host.c_str(),
              static_cast<unsigned>(bound.port()));
  std::fflush(stdout);
  return true;
}

bool Server::watchSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGCHLD}) sigaddset(&set, sig);
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return false;
  signals_.assign(fd);
  ::signal(SIGPIPE, SIG_IGN);
  readSignal();
  return true;
}

void Server::readSignal() {
  signals_.async_read_some(asio::buffer(&signal_, sizeof signal_),
                           [this](beast::error_code error, std::size_t) {
                             if (error) return;
                             if (signal_.ssi_signo == SIGCHLD) {
                               children_.reap();
                             } else {
                               stopping_ = true;
                             }
                             readSignal();
                           });
}

void Server::accept() {
  acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (!error) {
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Connection>(std::move(socket), *this)->start();
    }
    if (acceptor_.is_open()) accept();
  });
}

void Server::startPending() {
  while (!pending_.empty()) {
    PendingSession session = std::move(pending_.front());
    pending_.pop_front();
    children_.start(session.socket.native_handle(), [&](int connection) {
      return runSocketSession(connection, session.request, settings_);
    });
    beast::error_code ignored;
    session.socket.close(ignored);
  }
}

int Server::run() {
  if (!watchSignals()) {
    std::perror("handbook: cannot take signals");
    return 1;
  }
  if (!listen()) return 1;
  accept();
  while (!stopping_) {
    io_.run_one();
    startPending();
  }
  beast::error_code ignored;
  acceptor_.close(ignored);
  pending_.clear();
  children_.endAll(kStopGrace);
  return 0;
}

// The handbook is opened (and, where the options say so, a missing one created empty)
// once, here, so a handbook that cannot be opened stops the server now.
bool openHandbook(const browser::SessionOptions& session) {
  if (std::optional<int> error = browser::checkHandbook(session)) {
    std::fprintf(stderr, "handbook: the handbook '%s' cannot be opened: Error %d\n",
                 session.handbookPath.c_str(), *error);
    return false;
  }
  return true;
}

}  // namespace

int serve(const ServerOptions& options) {
  if (!openHandbook(options.session)) return 1;
  // A session never creates the handbook: one that finds it gone ends with the error of
  // the failed open, rather than serve an empty handbook that it made itself.
  ServerOptions served = options;
  served.session.ifMissing = handbook::IfMissing::fail;
  Server server(served);
  return server.run();
}

}  // namespace web
