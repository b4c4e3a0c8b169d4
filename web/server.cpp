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

#include "browser/browser.h"
#include "console/runtime_error.h"
#include "handbook/record_file.h"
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
//
// Whatever one connection sends ends that connection at most. A request is read only up
// to the end of its header, which has a small limit; the page sends no bodies, so a
// request with one is refused before a byte of it is read.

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
// What may wait unparsed: a header, and whatever came in behind it.
constexpr std::size_t kReadLimit = 16 * 1024;
// After a connection's last answer, what the client still sends is read and dropped for a
// while, so that closing does not reset the connection before the client has read the
// answer.
constexpr auto kLingerLimit = std::chrono::seconds(2);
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

// The answer to a request that could not be read, or nothing when there is no one to
// tell (the connection closed or fell silent).
std::optional<Response> unreadable(const beast::error_code& error) {
  if (error == http::error::header_limit || error == http::error::buffer_overflow) {
    return plainResponse(http::status::request_header_fields_too_large, 11,
                         "Request header too large.");
  }
  if (error == http::error::body_limit) {
    return plainResponse(http::status::payload_too_large, 11, "A request here has no body.");
  }
  if (isParseError(error) && error != http::error::end_of_stream) {
    return plainResponse(http::status::bad_request, 11, "Bad request.");
  }
  return std::nullopt;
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
  void linger();
  void drain();
  void close() { stream_.close(); }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kReadLimit};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  Server& server_;
};

class Server {
 public:
  explicit Server(const ServerOptions& options)
      : options_(options),
        pages_(options.fontDirectory),
        settings_{options.handbookPath, options.idleLimit, options.idleNotice},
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
  parser_->body_limit(0);
  stream_.expires_after(kRequestLimit);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                            self->onRequest(error);
                          });
}

void Connection::onRequest(beast::error_code error) {
  if (error) {
    if (std::optional<Response> response = unreadable(error)) {
      send(std::move(*response), false);
    } else {
      close();
    }
    return;
  }
  if (!parser_->is_done()) {
    // A chunked body follows the header; none is read, so neither its chunks' extensions
    // nor its trailer ever take room here.
    send(plainResponse(http::status::payload_too_large, parser_->get().version(),
                       "A request here has no body."),
         false);
    return;
  }
  UpgradeRequest request = parser_->release();
  std::optional<Response> response;
  try {
    response = server_.answer(request);
  } catch (const std::exception&) {
    response = plainResponse(http::status::internal_server_error, request.version(),
                             "The request could not be answered.");
  }
  if (!response) {
    stream_.expires_never();
    server_.startSession(stream_.release_socket(), std::move(request));
    return;
  }
  // A request that broke the rules is the connection's last.
  send(std::move(*response),
       request.keep_alive() && response->result() != http::status::bad_request);
}

void Connection::send(Response response, bool keepAlive) {
  response.set("Content-Security-Policy", "default-src 'self'");
  response.set("X-Content-Type-Options", "nosniff");
  response.set(http::field::cache_control, "no-cache");
  response.keep_alive(keepAlive);
  // An answer to HEAD has the length of the body it leaves out.
  if (!response.has_content_length()) response.prepare_payload();
  response_ = std::make_shared<Response>(std::move(response));
  stream_.expires_after(kRequestLimit);
  http::async_write(stream_, *response_,
                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                      bool again = !error && !self->response_->need_eof();
                      self->response_.reset();
                      if (again) {
                        self->readRequest();
                      } else if (!error) {
                        self->linger();
                      }
                    });
}

void Connection::linger() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLingerLimit);
  buffer_.clear();
  drain();
}

void Connection::drain() {
  stream_.async_read_some(buffer_.prepare(kReadLimit),
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                            if (!error) self->drain();
                          });
}

// --- The server -------------------------------------------------------------------------

std::optional<Response> Server::answer(const UpgradeRequest& request) {
  const unsigned version = request.version();
  std::optional<std::string_view> path = targetPath(request.target());
  if (!path || !hostFieldsValid(version, request.count(http::field::host))) {
    return plainResponse(http::status::bad_request, version, "Bad request.");
  }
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
    try {
      io_.run_one();
    } catch (const std::exception& error) {
      // A handler that failed took its own connection with it, and nothing else.
      std::fprintf(stderr, "handbook: a connection failed: %s\n", error.what());
    }
    startPending();
  }
  beast::error_code ignored;
  acceptor_.close(ignored);
  pending_.clear();
  children_.endAll(kStopGrace);
  return 0;
}

// The handbook is opened (and a missing one created empty) once, here, so sessions
// never race to create it, and a handbook that cannot be opened stops the server now.
bool openHandbook(const std::string& path) {
  handbook::OpenFileTable files;
  try {
    files.openRecordFile(browser::handbookFileNumber, path, "R", browser::handbookRecordLength,
                         handbook::NameRule::hostPath);
    files.closeRecordFile(browser::handbookFileNumber);
  } catch (const console::RunTimeError& error) {
    std::fprintf(stderr, "handbook: the handbook '%s' cannot be opened: Error %d\n",
                 path.c_str(), error.code());
    return false;
  }
  return true;
}

}  // namespace

int serve(const ServerOptions& options) {
  if (!openHandbook(options.handbookPath)) return 1;
  Server server(options);
  return server.run();
}

}  // namespace web
