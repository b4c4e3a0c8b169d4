#include "web/server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <set>

#include "browser/session.h"
#include "web/channels.h"
#include "web/reload.h"
#include "web/service_log.h"
#include "web/session_socket.h"
#include "web/session_table.h"
#include "web/spawner.h"
#include "web/upgrade_request.h"

// The server process
// ==================
// One thread, one Asio loop: the listener (and the metrics listener), the HTTP
// connections, the two channels of web/channels.h, and a signalfd for SIGTERM, SIGINT,
// SIGHUP and SIGCHLD (blocked, so they arrive only there). A WebSocket upgrade that passes
// the checks is not answered here: the loop hands the connection and its request to the
// session spawner, and closes its own copy once a session process has taken it. Sessions
// are the server's own children: it reaps them, ends them, and logs and counts them
// (web/session_table.h).
//
// Whatever one connection sends ends that connection at most. A request is read only up
// to the end of its header, which has a small limit; the page sends no bodies, so a
// request with one is refused before a byte of it is read. The connections of one client
// address, and all connections, are capped below the descriptor limit: past a cap, a new
// connection takes the place of the oldest one still waiting for its request, or is
// closed when none is waiting. A trusted proxy's connections count against the cap of all
// only: every student behind it shares its address.
//
// Stopping (SIGTERM, SIGINT): every session is asked to end, and the loop goes on, answering
// 503 (to /healthz too) until the last session is reaped, or killed after a grace.
// Reloading (SIGHUP): the new program is checked; then the listeners stop taking
// connections (the kernel queues them), every connection finishes what it is doing and is
// parked, and the loop, outside any handler, re-executes the program with all of it
// (web/reload.h).

namespace web {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Response = http::response<http::string_body>;
using Clock = std::chrono::steady_clock;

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
// A handoff the spawner never answers (it died holding it) is given up after this.
constexpr auto kHandoffLimit = std::chrono::seconds(5);
// Handoffs sent and not yet answered, at most; the rest wait here. Neither channel's
// buffer then ever fills: a full one would have the server and the next session each
// waiting for the other.
constexpr std::size_t kHandoffsInFlight = 64;
// A reload's check may take this long; the connections at work, this long to finish.
constexpr auto kCheckLimit = std::chrono::seconds(10);
constexpr auto kQuiesceLimit = std::chrono::seconds(2);
// /healthz opens the handbook at most this often.
constexpr auto kHealthInterval = std::chrono::seconds(1);
constexpr std::string_view kHealthPath = "/healthz";
constexpr std::string_view kMetricsPath = "/metrics";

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

Response stoppingResponse(unsigned version) {
  Response response =
      plainResponse(http::status::service_unavailable, version, "The handbook is stopping.");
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

IpAddress ipOf(const asio::ip::address& address) {
  IpAddress bytes{};
  if (address.is_v4()) {
    bytes = asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
  } else {
    bytes = address.to_v6().to_bytes();
  }
  return bytes;
}

// The address a connection counts against: one client holds a whole IPv6 /64 as easily
// as one address.
asio::ip::address capAddressOf(const asio::ip::address& address) {
  if (!address.is_v6()) return address;
  asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6);
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes);
}

void closeOnExec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

void logError(const std::string& message) { writeLog(LogLine("error").add("message", message)); }

std::string urlOf(const tcp::endpoint& endpoint, std::string_view path) {
  std::string host = endpoint.address().to_string();
  if (endpoint.address().is_v6()) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(endpoint.port()) + std::string(path);
}

enum class Role { page, metrics };

class Server;
class Connection;
using Waiting = std::list<Connection*>;

// One HTTP connection: requests in turn, until it closes, times out or becomes a session.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Server& server, Role role, asio::ip::address peer, bool trusted);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() { readRequest(kFirstRequestLimit); }
  // Goes on where a program before a reload left it: `buffered` is what it had read.
  void adopt(std::string_view buffered, bool lingering);
  Role role() const { return role_; }
  const asio::ip::address& peer() const { return peer_; }
  const asio::ip::address& capAddress() const { return capAddress_; }
  bool trusted() const { return trusted_; }
  int descriptor() { return stream_.socket().native_handle(); }
  // Answers, and closes after the answer.
  void refuse(Response response) { send(std::move(response), false); }
  void close() { stream_.close(); }

  // For a reload: stop after what it is doing now, and be parked with the server; or
  // resume when the reload was given up.
  void park();
  void resume();
  CarriedConnection carried();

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
  // True when the connection was to stop for a reload, and now has: it is parked. Called
  // only where it holds nothing but bytes not yet parsed: after an answer, or when a read
  // was stopped for the reload. A request read meanwhile is answered first.
  bool parked();

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kReadLimit};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  Server& server_;
  Role role_;
  asio::ip::address peer_;
  asio::ip::address capAddress_;
  bool trusted_;
  bool parking_ = false;
  bool lingering_ = false;
};

class Server {
 public:
  // `spawner` as it was started before the server, or the errno of why it was not.
  Server(const ServerOptions& options, const SessionSettings& settings, std::array<int, 2> reports,
         std::optional<Spawner> spawner, int spawnerError, std::optional<ReloadState> carried);

  int run();
  // The response to a request, or nothing when the connection is to become a session.
  std::optional<Response> answer(Connection& connection, const UpgradeRequest& request);
  void startSession(std::shared_ptr<Connection> connection, UpgradeRequest request,
                    std::string client) {
    pending_.push_back({std::move(connection), std::move(request), std::move(client)});
  }
  // A connection waits for a request, or no longer does; and is gone.
  void waiting(Connection& connection);
  void notWaiting(Connection& connection);
  void forget(Connection& connection);
  void parked(std::shared_ptr<Connection> connection) { parked_.push_back(std::move(connection)); }
  bool reloading() const { return reload_ == Reload::quiescing; }

 private:
  struct PendingSession {
    std::shared_ptr<Connection> connection;
    UpgradeRequest request;
    std::string client;
  };
  // A connection handed to the spawner, until its answer.
  struct Awaited {
    std::shared_ptr<Connection> connection;
    unsigned version;
    Clock::time_point sent;
  };
  struct Client {
    std::size_t connections = 0;
    Waiting waiting;  // oldest first
  };
  struct Listener {
    Listener(asio::io_context& io, Role taking) : acceptor(io), pause(io), role(taking) {}
    tcp::acceptor acceptor;
    asio::steady_timer pause;
    Role role;
    bool failing = false;
  };
  enum class Reload { none, checking, quiescing };

  bool listen(Listener& listener, const std::string& address, std::uint16_t port, int carried);
  bool watchSignals();
  void accept(Listener& listener);
  void admit(tcp::socket socket, Role role);
  std::shared_ptr<Connection> enroll(tcp::socket socket, Role role);
  bool closeOldest(Waiting& waiting);
  void readSignal();
  void onSignal(int sig);
  void startPending();
  bool ensureSpawner();
  void watchSpawner();
  void watchReports();
  void catchUp();
  void readSpawned();
  void readReports();
  void reap();
  void spawnerEnded();
  void sweepHandoffs();
  void beginStop();
  void beginReload();
  void readCheck();
  void checkEnded(int status);
  void quiesce();
  bool quiesced() const;
  void execute();
  void resumeServing();
  void adopt(const ReloadState& state);
  void finish();
  Response fileResponse(const UpgradeRequest& request, const PageFile& file) const;
  Response healthResponse(const UpgradeRequest& request);
  Response metricsResponse(const UpgradeRequest& request) const;
  std::optional<Response> sessionAnswer(Connection& connection, const UpgradeRequest& request);

  const ServerOptions& options_;
  const SessionSettings& settings_;
  SessionTable table_;
  // Before the loop: its handlers hold connections, which say here when they go.
  std::map<asio::ip::address, Client> clients_;
  Waiting waiting_;  // every client's, oldest first
  std::set<Connection*> live_;
  std::size_t connections_ = 0;
  std::size_t pageConnections_ = 0;
  std::size_t connectionLimit_ = mostConnections;
  asio::io_context io_{1};
  Pages pages_;
  Listener listener_;
  std::optional<Listener> metricsListener_;
  asio::posix::stream_descriptor signals_;
  signalfd_siginfo signal_{};
  std::array<int, 2> reports_;  // the server's end, the sessions' end
  asio::posix::stream_descriptor reportsWatch_;
  std::optional<Spawner> spawner_;
  int spawnerError_;
  bool spawnerHungUp_ = false;
  asio::posix::stream_descriptor spawnerWatch_;
  std::deque<PendingSession> pending_;
  std::map<std::uint64_t, Awaited> handoffs_;
  asio::steady_timer handoffSweep_;
  bool stopping_ = false;
  asio::steady_timer stopGrace_;
  Reload reload_ = Reload::none;
  std::optional<CheckRun> check_;
  std::string checkOutput_;
  asio::posix::stream_descriptor checkWatch_;
  asio::steady_timer reloadTimer_;
  std::vector<std::shared_ptr<Connection>> parked_;
  std::optional<Clock::time_point> healthChecked_;
  bool handbookReadable_ = false;
  std::optional<ReloadState> carried_;
};

// --- Connections ------------------------------------------------------------------------

Connection::Connection(tcp::socket socket, Server& server, Role role, asio::ip::address peer,
                       bool trusted)
    : stream_(std::move(socket)),
      server_(server),
      role_(role),
      peer_(peer),
      capAddress_(capAddressOf(peer)),
      trusted_(trusted) {}

Connection::~Connection() { server_.forget(*this); }

void Connection::adopt(std::string_view buffered, bool lingering) {
  buffer_.commit(asio::buffer_copy(buffer_.prepare(buffered.size()), asio::buffer(buffered)));
  if (lingering) {
    lingering_ = true;
    stream_.expires_after(kLingerLimit);
    server_.waiting(*this);
    drain();
  } else {
    readRequest(kRequestLimit);
  }
}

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

bool Connection::parked() {
  // One closed meanwhile, to make room, has nothing left to carry.
  if (!parking_ || !stream_.socket().is_open()) return false;
  server_.notWaiting(*this);
  stream_.expires_never();
  server_.parked(shared_from_this());
  return true;
}

void Connection::park() {
  parking_ = true;
  // A read waiting for a request, or lingering, stops now; an answer being written first
  // goes out whole.
  if (!response_) stream_.cancel();
}

void Connection::resume() {
  parking_ = false;
  if (lingering_) {
    stream_.expires_after(kLingerLimit);
    server_.waiting(*this);
    drain();
  } else {
    readRequest(kRequestLimit);
  }
}

CarriedConnection Connection::carried() {
  auto data = buffer_.cdata();
  return CarriedConnection{descriptor(), role_ == Role::metrics, lingering_,
                           std::string(static_cast<const char*>(data.data()), data.size())};
}

void Connection::onRequest(beast::error_code error) {
  server_.notWaiting(*this);
  if (error == asio::error::operation_aborted && parked()) return;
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
    response = server_.answer(*this, request);
  } catch (const std::exception&) {
    response = plainResponse(http::status::internal_server_error, request.version(),
                             "The request could not be answered.");
  }
  if (!response) {
    stream_.expires_never();
    return;  // handed to the server, to become a session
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
                      if (error) return;
                      if (again) {
                        if (!self->parked()) self->readRequest(kRequestLimit);
                      } else {
                        self->linger();
                      }
                    });
}

void Connection::linger() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  lingering_ = true;
  buffer_.clear();
  if (parked()) return;
  stream_.expires_after(kLingerLimit);
  // As disposable as a connection that waits for a request.
  server_.waiting(*this);
  drain();
}

void Connection::drain() {
  stream_.async_read_some(buffer_.prepare(kReadLimit), [self = shared_from_this()](
                                                           beast::error_code error, std::size_t) {
    // What it reads now is dropped all the same.
    if ((!error || error == asio::error::operation_aborted) && self->parked()) {
      return;
    }
    if (!error) self->drain();
  });
}

// --- The server: connections ----------------------------------------------------------

Server::Server(const ServerOptions& options, const SessionSettings& settings,
               std::array<int, 2> reports, std::optional<Spawner> spawner, int spawnerError,
               std::optional<ReloadState> carried)
    : options_(options),
      settings_(settings),
      table_(options.quiet),
      pages_(options.fontDirectory),
      listener_(io_, Role::page),
      signals_(io_),
      reports_(reports),
      reportsWatch_(io_),
      spawner_(spawner),
      spawnerError_(spawnerError),
      spawnerWatch_(io_),
      handoffSweep_(io_),
      stopGrace_(io_),
      checkWatch_(io_),
      reloadTimer_(io_),
      carried_(std::move(carried)) {
  if (options_.metricsAddress) metricsListener_.emplace(io_, Role::metrics);
}

void Server::waiting(Connection& connection) {
  notWaiting(connection);
  Waiting& ofClient = clients_[connection.capAddress()].waiting;
  connection.waiting = Connection::Place{waiting_.insert(waiting_.end(), &connection),
                                         ofClient.insert(ofClient.end(), &connection)};
}

void Server::notWaiting(Connection& connection) {
  if (!connection.waiting) return;
  waiting_.erase(connection.waiting->inAll);
  clients_[connection.capAddress()].waiting.erase(connection.waiting->ofClient);
  connection.waiting.reset();
}

void Server::forget(Connection& connection) {
  notWaiting(connection);
  live_.erase(&connection);
  --connections_;
  if (connection.role() == Role::page) --pageConnections_;
  auto client = clients_.find(connection.capAddress());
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

std::shared_ptr<Connection> Server::enroll(tcp::socket socket, Role role) {
  beast::error_code error;
  tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return nullptr;  // gone already
  closeOnExec(socket.native_handle());
  socket.set_option(tcp::no_delay(true), error);
  const bool trusted = isTrusted(ipOf(peer.address()), options_.trustedProxies);
  auto connection =
      std::make_shared<Connection>(std::move(socket), *this, role, peer.address(), trusted);
  ++clients_[connection->capAddress()].connections;
  ++connections_;
  if (role == Role::page) ++pageConnections_;
  live_.insert(connection.get());
  return connection;
}

void Server::admit(tcp::socket socket, Role role) {
  beast::error_code error;
  tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) return;
  asio::ip::address address = capAddressOf(peer.address());
  const bool trusted = isTrusted(ipOf(peer.address()), options_.trustedProxies);
  auto known = clients_.find(address);
  bool room = true;
  if (!trusted && known != clients_.end() && known->second.connections >= connectionsPerAddress) {
    room = closeOldest(known->second.waiting);
  } else if (connections_ >= connectionLimit_) {
    room = closeOldest(waiting_);
  }
  if (!room) {
    socket.set_option(asio::socket_base::linger(true, 0), error);
    return;  // and closed
  }
  if (std::shared_ptr<Connection> connection = enroll(std::move(socket), role)) {
    connection->start();
    if (reload_ == Reload::quiescing) connection->park();
  }
}

std::optional<Response> Server::answer(Connection& connection, const UpgradeRequest& request) {
  const unsigned version = request.version();
  std::optional<std::string_view> path = targetPath(request.target());
  if (!path || !hostFieldsValid(version, request.count(http::field::host))) {
    return plainResponse(http::status::bad_request, version, "Bad request.");
  }
  if (connection.role() == Role::metrics) {
    if (*path == kMetricsPath) return metricsResponse(request);
    return plainResponse(http::status::not_found, version, "Not found.");
  }
  if (*path == kHealthPath) return healthResponse(request);
  if (*path == sessionPath) return sessionAnswer(connection, request);
  if (stopping_) return stoppingResponse(version);
  const PageFile* file = pages_.find(*path);
  if (file == nullptr) return plainResponse(http::status::not_found, version, "Not found.");
  return fileResponse(request, *file);
}

std::optional<Response> Server::sessionAnswer(Connection& connection,
                                              const UpgradeRequest& request) {
  const unsigned version = request.version();
  if (!websocket::is_upgrade(request)) {
    Response response =
        plainResponse(http::status::upgrade_required, version, "This address takes a WebSocket.");
    response.set(http::field::upgrade, "websocket");
    return response;
  }
  auto field = [&](http::field name) -> std::optional<std::string_view> {
    auto found = request.find(name);
    if (found == request.end()) return std::nullopt;
    return found->value();
  };
  std::vector<std::string_view> forwardedFor;
  if (connection.trusted()) {
    auto [first, last] = request.equal_range("X-Forwarded-For");
    for (auto found = first; found != last; ++found) forwardedFor.push_back(found->value());
  }
  std::string client = formatIpAddress(
      forwardedClient(ipOf(connection.peer()), forwardedFor, options_.trustedProxies));
  if (!originAllowed(field(http::field::origin), field(http::field::host),
                     options_.allowedOrigins)) {
    table_.refused(client, Refusal::origin);
    return plainResponse(http::status::forbidden, version,
                         "A page from another origin may not open a session here.");
  }
  if (stopping_ ||
      table_.count() + pending_.size() >= static_cast<std::size_t>(options_.maxSessions)) {
    table_.refused(client, Refusal::busy);
    return stopping_ ? stoppingResponse(version) : busyResponse(version);
  }
  startSession(connection.shared_from_this(), request, std::move(client));
  return std::nullopt;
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

// Cheap enough for a probe every second: the handbook is opened at most once a second.
Response Server::healthResponse(const UpgradeRequest& request) {
  const Clock::time_point now = Clock::now();
  if (!healthChecked_ || now - *healthChecked_ >= kHealthInterval) {
    handbookReadable_ = !browser::checkHandbook(options_.session);
    healthChecked_ = now;
  }
  std::string_view state = stopping_            ? "stopping"
                           : !handbookReadable_ ? "the handbook cannot be read"
                                                : "ok";
  Response response =
      plainResponse(state == "ok" ? http::status::ok : http::status::service_unavailable,
                    request.version(), state);
  if (request.method() == http::verb::head) {
    response.content_length(response.body().size());
    response.body().clear();
  }
  return response;
}

Response Server::metricsResponse(const UpgradeRequest& request) const {
  Response response{http::status::ok, request.version()};
  response.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
  Gauges gauges{table_.running(), pageConnections_};
  response.body() = table_.metrics().exposition(gauges, HANDBOOK_VERSION);
  if (request.method() == http::verb::head) {
    response.content_length(response.body().size());
    response.body().clear();
  }
  return response;
}

bool Server::listen(Listener& listener, const std::string& address, std::uint16_t port,
                    int carried) {
  beast::error_code error;
  if (carried >= 0) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(carried, reinterpret_cast<sockaddr*>(&bound), &length);
    listener.acceptor.assign(bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), carried, error);
    closeOnExec(carried);
    return !error;
  }
  asio::ip::address ip = asio::ip::make_address(address, error);
  if (error) {
    std::fprintf(stderr, "handbook: cannot listen on '%s': not an IP address\n", address.c_str());
    return false;
  }
  tcp::endpoint endpoint(ip, port);
  listener.acceptor.open(endpoint.protocol(), error);
  if (!error) listener.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) listener.acceptor.bind(endpoint, error);
  if (!error) listener.acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::fprintf(stderr, "handbook: cannot listen on %s port %u: %s\n", address.c_str(),
                 static_cast<unsigned>(port), error.message().c_str());
    return false;
  }
  closeOnExec(listener.acceptor.native_handle());
  return true;
}

bool Server::watchSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, sig);
  int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return false;
  signals_.assign(fd);
  readSignal();
  return true;
}

void Server::readSignal() {
  signals_.async_read_some(asio::buffer(&signal_, sizeof signal_),
                           [this](beast::error_code error, std::size_t) {
                             if (error) return;
                             onSignal(static_cast<int>(signal_.ssi_signo));
                             readSignal();
                           });
}

void Server::onSignal(int sig) {
  if (sig == SIGCHLD) {
    reap();
  } else if (sig == SIGHUP) {
    beginReload();
  } else {
    beginStop();
  }
}

void Server::accept(Listener& listener) {
  listener.acceptor.async_accept([this, &listener](beast::error_code error, tcp::socket socket) {
    if (!listener.acceptor.is_open() || error == asio::error::operation_aborted) return;
    if (error) {
      // Out of descriptors, say: the connection waits in the listen queue, and is taken
      // after a pause, not at once and over and over.
      if (!listener.failing) {
        logError("cannot accept a connection: " + error.message() + "; trying again");
      }
      listener.failing = true;
      listener.pause.expires_after(kAcceptPause);
      listener.pause.async_wait([this, &listener](beast::error_code paused) {
        if (!paused && listener.acceptor.is_open() && reload_ != Reload::quiescing)
          accept(listener);
      });
      return;
    }
    listener.failing = false;
    // One taken as a reload began is parked with the others.
    admit(std::move(socket), listener.role);
    if (reload_ != Reload::quiescing) accept(listener);
  });
}

// --- The server: sessions ---------------------------------------------------------------

bool Server::ensureSpawner() {
  if (spawner_) return true;
  spawner_ = startSpawner(reports_[1], settings_);
  if (!spawner_) {
    logError("cannot start the session spawner: " + std::string(std::strerror(errno)));
    return false;
  }
  spawnerWatch_.assign(spawner_->channel);
  watchSpawner();
  return true;
}

void Server::watchSpawner() {
  spawnerWatch_.async_wait(asio::posix::descriptor_base::wait_read,
                           [this](beast::error_code error) {
                             if (error) return;
                             catchUp();
                             // A channel that hung up stays readable; the spawner's end is reaped
                             // next.
                             if (spawner_ && !spawnerHungUp_) watchSpawner();
                           });
}

void Server::watchReports() {
  reportsWatch_.async_wait(asio::posix::descriptor_base::wait_read,
                           [this](beast::error_code error) {
                             if (error) return;
                             catchUp();
                             watchReports();
                           });
}

// The channels in the order that makes the table exact: the spawner's answers, then the
// reports (web/session_table.h).
void Server::catchUp() {
  readSpawned();
  readReports();
}

void Server::readSpawned() {
  if (!spawner_) return;
  while (std::optional<Received> message =
             receiveMessage(spawner_->channel, false, &spawnerHungUp_)) {
    if (message->descriptor >= 0) ::close(message->descriptor);
    std::optional<Spawned> spawned = decodeSpawned(message->bytes);
    if (!spawned) continue;
    auto handoff = handoffs_.find(spawned->tag);
    if (handoff == handoffs_.end()) {
      // Too late: its connection was answered 503 meanwhile.
      if (spawned->pid > 0) ::kill(spawned->pid, SIGKILL);
      continue;
    }
    std::shared_ptr<Connection> connection = std::move(handoff->second.connection);
    const unsigned version = handoff->second.version;
    handoffs_.erase(handoff);
    if (table_.spawned(*spawned)) {
      if (stopping_) ::kill(spawned->pid, SIGTERM);
      connection->close();
    } else {
      connection->refuse(busyResponse(version));
    }
  }
}

void Server::readReports() {
  while (std::optional<Received> message = receiveMessage(reports_[0], false)) {
    if (message->descriptor >= 0) ::close(message->descriptor);
    if (std::optional<Report> report = decodeReport(message->bytes)) {
      // A session's first report may overtake the answer that names it, read a moment ago.
      if (!table_.isSession(message->sender)) readSpawned();
      table_.reported(message->sender, *report);
    }
  }
}

void Server::reap() {
  std::vector<std::pair<pid_t, int>> ended;
  int status = 0;
  pid_t pid;
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) ended.emplace_back(pid, status);
  // Only now are their last reports surely in the channels: sent before they ended.
  catchUp();
  for (auto [child, how] : ended) {
    if (table_.exited(child, how)) continue;
    if (spawner_ && child == spawner_->pid) {
      spawnerEnded();
    } else if (check_ && child == check_->pid) {
      checkEnded(how);
    }
    // Anything else is a spawner's waiting process, or one of a program before a reload.
  }
}

void Server::spawnerEnded() {
  if (!stopping_) logError("the session spawner ended; another starts with the next session");
  spawnerWatch_.cancel();
  beast::error_code ignored;
  spawnerWatch_.close(ignored);  // and a waiting process it left sees the channel close
  spawner_.reset();
  spawnerHungUp_ = false;
  for (auto& [tag, handoff] : handoffs_) {
    table_.abandon(tag);
    handoff.connection->refuse(busyResponse(handoff.version));
  }
  handoffs_.clear();
}

void Server::startPending() {
  while (!pending_.empty() && (stopping_ || handoffs_.size() < kHandoffsInFlight)) {
    PendingSession session = std::move(pending_.front());
    pending_.pop_front();
    const unsigned version = session.request.version();
    if (stopping_) {
      table_.refused(session.client, Refusal::busy);
      session.connection->refuse(stoppingResponse(version));
      continue;
    }
    const std::uint64_t tag = table_.handOff(session.client);
    const std::string message =
        encodeHandoff(Handoff{tag, requestBytes(std::move(session.request))});
    if (!ensureSpawner() ||
        !sendMessage(spawner_->channel, message, session.connection->descriptor(), false)) {
      table_.abandon(tag);
      session.connection->refuse(busyResponse(version));
      continue;
    }
    const bool first = handoffs_.empty();
    handoffs_[tag] = Awaited{std::move(session.connection), version, Clock::now()};
    if (first) sweepHandoffs();
  }
}

void Server::sweepHandoffs() {
  handoffSweep_.expires_after(kHandoffLimit);
  handoffSweep_.async_wait([this](beast::error_code error) {
    if (error) return;
    catchUp();
    const Clock::time_point late = Clock::now() - kHandoffLimit;
    for (auto it = handoffs_.begin(); it != handoffs_.end();) {
      if (it->second.sent > late) {
        ++it;
        continue;
      }
      table_.abandon(it->first);
      it->second.connection->refuse(busyResponse(it->second.version));
      it = handoffs_.erase(it);
    }
    if (!handoffs_.empty()) sweepHandoffs();
  });
}

// --- Stopping ---------------------------------------------------------------------------

void Server::beginStop() {
  if (stopping_) return;
  stopping_ = true;
  writeLog(LogLine("stopping"));
  if (check_) ::kill(check_->pid, SIGKILL);
  if (reload_ == Reload::quiescing) resumeServing();
  reload_ = Reload::none;
  table_.signalAll(SIGTERM);
  stopGrace_.expires_after(kStopGrace);
  stopGrace_.async_wait([this](beast::error_code error) {
    if (!error) table_.signalAll(SIGKILL);
  });
}

void Server::finish() {
  beast::error_code ignored;
  listener_.acceptor.close(ignored);
  if (metricsListener_) metricsListener_->acceptor.close(ignored);
  // The spawner and its waiting process see the channel close, and end; a reload's check
  // has been killed. Every child is reaped before the server goes.
  spawnerWatch_.close(ignored);
  auto deadline = Clock::now() + std::chrono::seconds(1);
  int status = 0;
  pid_t pid;
  bool killed = false;
  while ((pid = ::waitpid(-1, &status, WNOHANG)) >= 0) {
    if (pid > 0) continue;
    if (Clock::now() >= deadline) {
      if (killed || !spawner_) break;
      ::kill(spawner_->pid, SIGKILL);
      killed = true;
      deadline = Clock::now() + std::chrono::milliseconds(200);
    }
    timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

// --- Reloading --------------------------------------------------------------------------

void Server::beginReload() {
  if (stopping_ || reload_ != Reload::none) return;
  writeLog(LogLine("reloading"));
  check_ = startCheck(options_.program, options_.arguments);
  if (!check_) {
    logError("cannot reload: cannot run " + options_.program + ": " + std::strerror(errno) +
             "; serving on as before");
    return;
  }
  reload_ = Reload::checking;
  checkOutput_.clear();
  checkWatch_.assign(check_->output);
  readCheck();
  reloadTimer_.expires_after(kCheckLimit);
  reloadTimer_.async_wait([this](beast::error_code error) {
    if (!error && check_) ::kill(check_->pid, SIGKILL);
  });
}

void Server::readCheck() {
  checkWatch_.async_wait(asio::posix::descriptor_base::wait_read, [this](beast::error_code error) {
    if (error || !check_) return;
    char block[1024];
    ssize_t got = ::read(check_->output, block, sizeof block);
    if (got > 0 && checkOutput_.size() < 4096) {
      checkOutput_.append(block, static_cast<std::size_t>(got));
    }
    if (got > 0 || (got < 0 && errno == EINTR)) readCheck();
  });
}

void Server::checkEnded(int status) {
  char block[1024];
  ssize_t got;
  while ((got = ::read(check_->output, block, sizeof block)) > 0 && checkOutput_.size() < 4096) {
    checkOutput_.append(block, static_cast<std::size_t>(got));
  }
  beast::error_code ignored;
  checkWatch_.close(ignored);
  check_.reset();
  reloadTimer_.cancel();
  if (reload_ != Reload::checking) return;
  if (std::optional<std::string> why = checkVerdict(status, checkOutput_)) {
    logError("cannot reload: " + options_.program + ": " + *why + "; serving on as before");
    reload_ = Reload::none;
    return;
  }
  quiesce();
}

void Server::quiesce() {
  reload_ = Reload::quiescing;
  beast::error_code ignored;
  listener_.acceptor.cancel(ignored);
  if (metricsListener_) metricsListener_->acceptor.cancel(ignored);
  std::vector<Connection*> all(live_.begin(), live_.end());
  for (Connection* connection : all) connection->park();
  reloadTimer_.expires_after(kQuiesceLimit);
  reloadTimer_.async_wait([this](beast::error_code error) {
    if (error || reload_ != Reload::quiescing) return;
    // Whatever is still being written to after this is given up: the client is too slow.
    std::set<Connection*> stopped;
    for (const auto& connection : parked_) stopped.insert(connection.get());
    for (Connection* connection : std::vector<Connection*>(live_.begin(), live_.end())) {
      if (!stopped.contains(connection)) connection->close();
    }
  });
}

bool Server::quiesced() const {
  return reload_ == Reload::quiescing && pending_.empty() && handoffs_.empty() &&
         parked_.size() == live_.size();
}

void Server::execute() {
  catchUp();
  ReloadState state;
  state.listener = listener_.acceptor.native_handle();
  if (metricsListener_) state.metricsListener = metricsListener_->acceptor.native_handle();
  state.reports = reports_[0];
  state.sessionReports = reports_[1];
  for (const auto& connection : parked_) state.connections.push_back(connection->carried());
  state.sessions = table_.save();
  std::fflush(stdout);
  std::fflush(stderr);
  const int error = execWithState(options_.program, options_.arguments, state);
  logError("cannot reload: cannot run " + options_.program + ": " + std::strerror(error) +
           "; serving on as before");
  resumeServing();
}

void Server::resumeServing() {
  reload_ = Reload::none;
  reloadTimer_.cancel();
  std::vector<std::shared_ptr<Connection>> parked = std::move(parked_);
  parked_.clear();
  for (const auto& connection : parked) connection->resume();
  accept(listener_);
  if (metricsListener_) accept(*metricsListener_);
}

void Server::adopt(const ReloadState& state) {
  for (const CarriedConnection& carried : state.connections) {
    closeOnExec(carried.descriptor);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(carried.descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
      ::close(carried.descriptor);
      continue;
    }
    tcp::socket socket(io_);
    beast::error_code error;
    socket.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), carried.descriptor, error);
    if (error) continue;
    if (std::shared_ptr<Connection> connection =
            enroll(std::move(socket), carried.metrics ? Role::metrics : Role::page)) {
      connection->adopt(carried.buffered, carried.lingering);
    }
  }
  if (!table_.load(state.sessions)) logError("the sessions before the reload cannot be read");
}

// --- The loop ---------------------------------------------------------------------------

int Server::run() {
  if (!watchSignals()) {
    std::perror("handbook: cannot take signals");
    return 1;
  }
  const int carriedListener = carried_ ? carried_->listener : -1;
  const int carriedMetrics = carried_ ? carried_->metricsListener : -1;
  if (!listen(listener_, options_.address, options_.port, carriedListener)) return 1;
  if (metricsListener_ &&
      !listen(*metricsListener_, *options_.metricsAddress, options_.metricsPort, carriedMetrics)) {
    return 1;
  }
  const std::string url = urlOf(listener_.acceptor.local_endpoint(), "/");
  std::optional<std::string> metricsUrl;
  if (metricsListener_)
    metricsUrl = urlOf(metricsListener_->acceptor.local_endpoint(), kMetricsPath);
  if (!carried_) {
    // The start-up lines: flushed at once, so whoever started the server (through a pipe
    // as well) learns the addresses now.
    std::printf("Serving the handbook at %s\n", url.c_str());
    if (metricsUrl) std::printf("Metrics at %s\n", metricsUrl->c_str());
    std::fflush(stdout);
  }
  writeLog(LogLine("listening").add("address", url));
  if (metricsUrl) writeLog(LogLine("listening").add("address", *metricsUrl));
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
    connectionLimit_ = connectionLimit(descriptors.rlim_cur);
  }
  reportsWatch_.assign(reports_[0]);
  watchReports();
  if (spawner_) {
    spawnerWatch_.assign(spawner_->channel);
    watchSpawner();
  } else {
    logError("cannot start the session spawner: " + std::string(std::strerror(spawnerError_)));
  }
  if (carried_) {
    adopt(*carried_);
    carried_.reset();
    // Sessions that ended while the program was being replaced.
    reap();
  }
  accept(listener_);
  if (metricsListener_) accept(*metricsListener_);
  while (!(stopping_ && table_.count() == 0 && pending_.empty())) {
    try {
      io_.run_one();
    } catch (const std::exception& error) {
      // A handler that failed took its own connection with it, and nothing else.
      logError("a connection failed: " + std::string(error.what()));
    }
    startPending();
    if (quiesced()) execute();
  }
  finish();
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

bool blockServerSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, sig);
  ::signal(SIGPIPE, SIG_IGN);
  return ::sigprocmask(SIG_BLOCK, &set, nullptr) == 0;
}

// The reports channel: the server's end tells it who sent each message; the sessions'
// end never holds a session up for long should the server not read.
std::optional<std::array<int, 2>> makeReports() {
  std::optional<std::array<int, 2>> ends = makeChannel();
  if (!ends) return std::nullopt;
  int on = 1;
  ::setsockopt((*ends)[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  timeval limit{2, 0};
  ::setsockopt((*ends)[1], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return ends;
}

}  // namespace

int serve(const ServerOptions& options) {
  if (!blockServerSignals()) {
    std::perror("handbook: cannot take signals");
    return 1;
  }
  std::string stateError;
  std::optional<ReloadState> carried = takeReloadState(stateError);
  if (!stateError.empty()) {
    std::fprintf(stderr, "handbook: %s\n", stateError.c_str());
    return 1;
  }
  // After a reload the handbook was checked a moment ago; gone since, it is the sessions'
  // run-time error to report, and the listener is not to be given up for it.
  if (!openHandbook(options.session) && !carried) return 1;
  // A session never creates the handbook: one that finds it gone ends with the error of
  // the failed open, rather than serve an empty handbook that it made itself.
  ServerOptions served = options;
  served.session.ifMissing = handbook::IfMissing::fail;
  std::array<int, 2> reports{};
  if (carried) {
    reports = {carried->reports, carried->sessionReports};
    for (int fd : reports) closeOnExec(fd);
  } else if (std::optional<std::array<int, 2>> made = makeReports()) {
    reports = *made;
  } else {
    std::perror("handbook: cannot make the sessions' channel");
    return 1;
  }
  const SessionSettings settings{served.session, served.idleNotice};
  // Now, while the server is small and has served nothing.
  std::optional<Spawner> spawner = startSpawner(reports[1], settings);
  const int spawnerError = spawner ? 0 : errno;
  Server server(served, settings, reports, spawner, spawnerError, std::move(carried));
  return server.run();
}

int checkServing(const ServerOptions& options) {
  if (!openHandbook(options.session)) return 1;
  beast::error_code error;
  for (const std::string* address :
       {&options.address, options.metricsAddress ? &*options.metricsAddress : nullptr}) {
    if (address == nullptr) continue;
    asio::ip::make_address(*address, error);
    if (error) {
      std::fprintf(stderr, "handbook: cannot listen on '%s': not an IP address\n",
                   address->c_str());
      return 1;
    }
  }
  const std::string line = reloadCheckLine();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace web
