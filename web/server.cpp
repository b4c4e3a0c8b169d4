#include "web/server.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>

#include "browser/session.h"
#include "web/children.h"
#include "web/frame_deflate.h"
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
// request with one is refused before a byte of it is read. The connections of one client
// address, and all connections, are capped below the descriptor limit: past a cap, a new
// connection takes the place of the oldest one still waiting for its request, or is
// closed when none is waiting.

namespace web {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Response = http::response<http::string_body>;

constexpr auto kFirstRequestLimit = std::chrono::seconds(10);
constexpr auto kRequestLimit = std::chrono::seconds(30);
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
// What may wait unparsed: a header, and whatever came in behind it.
constexpr std::size_t kReadLimit = 16 * 1024;
// After a connection's last answer, what the client still sends is read and dropped for a
// while, so that closing does not reset the connection before the client has read the
// answer.
constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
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

Response busyResponse(unsigned version) {
  Response response = plainResponse(http::status::service_unavailable, version,
                                    "The handbook is busy. Please try again shortly.");
  response.set(http::field::retry_after, "10");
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

// The address a connection counts against: one client holds a whole IPv6 /64 as easily
// as one address.
asio::ip::address clientOf(const asio::ip::address& address) {
  if (!address.is_v6()) return address;
  asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes);
}

class Server;
class Connection;
using Waiting = std::list<Connection*>;

// One HTTP connection: requests in turn, until it closes, times out or becomes a session.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Server& server, asio::ip::address client)
      : stream_(std::move(socket)), server_(server), client_(client) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() { readRequest(kFirstRequestLimit); }
  const asio::ip::address& client() const { return client_; }
  int descriptor() { return stream_.socket().native_handle(); }
  // Answers, and closes after the answer.
  void refuse(Response response) { send(std::move(response), false); }
  void close() { stream_.close(); }

  // Where the server keeps it while it waits for a request.
  struct Place {
    Waiting::iterator inAll;
    Waiting::iterator ofClient;
  };
  std::optional<Place> waiting;

 private:
  void readRequest(std::chrono::seconds limit);
  void onRequest(beast::error_code error);
  void send(Response response, bool keepAlive);
  void linger();
  void drain();

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kReadLimit};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  Server& server_;
  asio::ip::address client_;
};

class Server {
 public:
  explicit Server(const ServerOptions& options)
      : options_(options),
        pages_(options.fontDirectory),
        settings_{options.session, options.idleNotice},
        acceptor_(io_),
        acceptPause_(io_),
        signals_(io_) {}

  int run();
  // The response to a request, or nothing when the connection is to become a session.
  std::optional<Response> answer(const UpgradeRequest& request);
  void startSession(std::shared_ptr<Connection> connection, UpgradeRequest request) {
    pending_.push_back({std::move(connection), std::move(request)});
  }
  // A connection waits for a request, or no longer does; and is gone.
  void waiting(Connection& connection);
  void notWaiting(Connection& connection);
  void forget(Connection& connection);

 private:
  struct PendingSession {
    std::shared_ptr<Connection> connection;
    UpgradeRequest request;
  };
  struct Client {
    std::size_t connections = 0;
    Waiting waiting;  // oldest first
  };

  bool listen();
  bool watchSignals();
  void accept();
  void admit(tcp::socket socket);
  bool closeOldest(Waiting& waiting);
  void readSignal();
  void startPending();
  Response fileResponse(const UpgradeRequest& request, const PageFile& file) const;

  const ServerOptions& options_;
  Pages pages_;
  SessionSettings settings_;
  // Before the loop: its handlers hold connections, which say here when they go.
  std::map<asio::ip::address, Client> clients_;
  Waiting waiting_;  // every client's, oldest first
  std::size_t connections_ = 0;
  std::size_t connectionLimit_ = mostConnections;
  asio::io_context io_{1};
  tcp::acceptor acceptor_;
  asio::steady_timer acceptPause_;
  bool acceptFailing_ = false;
  asio::posix::stream_descriptor signals_;
  signalfd_siginfo signal_{};
  SessionProcesses children_;
  std::deque<PendingSession> pending_;
  bool stopping_ = false;
};

// --- Connections ------------------------------------------------------------------------

Connection::~Connection() { server_.forget(*this); }

void Connection::readRequest(std::chrono::seconds limit) {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(0);
  stream_.expires_after(limit);
  server_.waiting(*this);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                            self->onRequest(error);
                          });
}

void Connection::onRequest(beast::error_code error) {
  server_.notWaiting(*this);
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
    server_.startSession(shared_from_this(), std::move(request));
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
                        self->readRequest(kRequestLimit);
                      } else if (!error) {
                        self->linger();
                      }
                    });
}

void Connection::linger() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLingerLimit);
  // As disposable as a connection that waits for a request.
  server_.waiting(*this);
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

void Server::waiting(Connection& connection) {
  notWaiting(connection);
  Waiting& ofClient = clients_[connection.client()].waiting;
  connection.waiting = Connection::Place{waiting_.insert(waiting_.end(), &connection),
                                         ofClient.insert(ofClient.end(), &connection)};
}

void Server::notWaiting(Connection& connection) {
  if (!connection.waiting) return;
  waiting_.erase(connection.waiting->inAll);
  clients_[connection.client()].waiting.erase(connection.waiting->ofClient);
  connection.waiting.reset();
}

void Server::forget(Connection& connection) {
  notWaiting(connection);
  --connections_;
  auto client = clients_.find(connection.client());
  if (client != clients_.end() && --client->second.connections == 0) clients_.erase(client);
}

// Closes the oldest of these connections, to make room; false when none is waiting.
bool Server::closeOldest(Waiting& waiting) {
  if (waiting.empty()) return false;
  Connection* oldest = waiting.front();
  notWaiting(*oldest);
  oldest->close();
  return true;
}

void Server::admit(tcp::socket socket) {
  beast::error_code error;
  tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return;  // gone already
  asio::ip::address address = clientOf(peer.address());
  Client& client = clients_[address];
  bool room = true;
  if (client.connections >= connectionsPerAddress) {
    room = closeOldest(client.waiting);
  } else if (connections_ >= connectionLimit_) {
    room = closeOldest(waiting_);
  }
  if (!room) {
    if (client.connections == 0) clients_.erase(address);
    socket.set_option(asio::socket_base::linger(true, 0), error);
    return;  // and closed
  }
  ++client.connections;
  ++connections_;
  socket.set_option(tcp::no_delay(true), error);
  std::make_shared<Connection>(std::move(socket), *this, address)->start();
}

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
      return busyResponse(version);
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
    if (!acceptor_.is_open()) return;
    if (error) {
      // Out of descriptors, say: the connection waits in the listen queue, and is taken
      // after a pause, not at once and over and over.
      if (!acceptFailing_) {
        std::fprintf(stderr, "handbook: cannot accept a connection: %s; trying again\n",
                     error.message().c_str());
      }
      acceptFailing_ = true;
      acceptPause_.expires_after(kAcceptPause);
      acceptPause_.async_wait([this](beast::error_code) {
        if (acceptor_.is_open()) accept();
      });
      return;
    }
    acceptFailing_ = false;
    admit(std::move(socket));
    accept();
  });
}

void Server::startPending() {
  while (!pending_.empty()) {
    PendingSession session = std::move(pending_.front());
    pending_.pop_front();
    bool started = children_.start(session.connection->descriptor(), [&](int connection) {
      return runSocketSession(connection, session.request, settings_);
    });
    if (started) {
      session.connection->close();
    } else {
      session.connection->refuse(busyResponse(session.request.version()));
    }
  }
}

int Server::run() {
  if (!watchSignals()) {
    std::perror("handbook: cannot take signals");
    return 1;
  }
  if (!listen()) return 1;
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
    connectionLimit_ = connectionLimit(descriptors.rlim_cur);
  }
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
  FrameDeflater::prepare();  // before any session is started, so that all share its tables
  if (!openHandbook(options.session)) return 1;
  // A session never creates the handbook: one that finds it gone ends with the error of
  // the failed open, rather than serve an empty handbook that it made itself.
  ServerOptions served = options;
  served.session.ifMissing = handbook::IfMissing::fail;
  Server server(served);
  return server.run();
}

}  // namespace web
