#pragma once
// The messages between the server's processes, and the Unix sockets that carry them.
//
// Two channels, each a SOCK_SEQPACKET socket pair made by the server at its start, so that
// every message arrives whole and alone:
//
//   the spawner's   server -> spawner: a Handoff, with the connection's descriptor
//                   (SCM_RIGHTS); spawner -> server: a Spawned for each, in order.
//   the reports     every session -> server: Reports. The sessions share one end, which
//                   each inherits from the spawner; the server takes the sender's pid from
//                   the kernel (SO_PASSCRED), never from the message, so a session can
//                   only ever speak for itself.
//
// Each message starts with its format's version, so that a server reloaded into a newer
// program still reads the sessions that an older one started.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// How a session ended, as the log and the metrics name it.
enum class EndReason : std::uint8_t {
  quit,     // the closing screen's key
  closed,   // the page went away (or never finished its handshake)
  idle,     // the idle limit
  error,    // a run-time error, whose report the page shows
  stopped,  // the server stopped (or killed it, stopping, after the grace)
  lost,     // its process died without saying how it ended
};
inline constexpr std::array<std::string_view, 6> endReasonNames = {"quit",  "closed",  "idle",
                                                                   "error", "stopped", "lost"};

// The menu a topic or program was chosen from.
enum class ViewMenu : std::uint8_t { general, programs };
inline constexpr std::array<std::string_view, 2> viewMenuNames = {"general", "programs"};

// Why an upgrade to a session was refused.
enum class Refusal : std::uint8_t { busy, origin, fork };
inline constexpr std::array<std::string_view, 3> refusalNames = {"busy", "origin", "fork"};

template <typename Enum, std::size_t N>
std::string_view nameOf(Enum value, const std::array<std::string_view, N>& names) {
  return names[static_cast<std::size_t>(value)];
}

// What a session tells the server: each topic or program it opens, and how it ended. Both
// carry the keys taken so far, so that a session that dies later is still counted up to
// its last view.
struct Report {
  enum class Kind : std::uint8_t { view = 1, end = 2 };
  Kind kind = Kind::view;
  ViewMenu menu = ViewMenu::general;   // a view's
  int entry = 0;                       // a view's number in its menu
  EndReason reason = EndReason::quit;  // an end's
  int error = 0;                       // an end's run-time error code, after reason error
  std::uint32_t keys = 0;
  friend bool operator==(const Report&, const Report&) = default;
};
std::string encodeReport(const Report& report);
std::optional<Report> decodeReport(std::string_view bytes);

// A connection for the spawner to start a session on: the server's tag for it and the
// upgrade request as the server read it (the header, as HTTP writes it).
struct Handoff {
  std::uint64_t tag = 0;
  std::string request;
};
std::string encodeHandoff(const Handoff& handoff);
std::optional<Handoff> decodeHandoff(std::string_view bytes);

// The spawner's answer to a Handoff: the session's pid, or the errno of the failed fork.
struct Spawned {
  std::uint64_t tag = 0;
  pid_t pid = 0;  // 0 when none was started
  int error = 0;
  friend bool operator==(const Spawned&, const Spawned&) = default;
};
std::string encodeSpawned(const Spawned& spawned);
std::optional<Spawned> decodeSpawned(std::string_view bytes);

// The largest message on either channel: a request header of at most 8 KiB, and room.
inline constexpr std::size_t kLargestMessage = 16 * 1024;

// A SOCK_SEQPACKET pair, close-on-exec: [0] the server's end, [1] the other.
std::optional<std::array<int, 2>> makeChannel();

// Sends one message, with `descriptor` passed along when it is not -1. Waits while the
// channel is full, unless told not to (or the socket's SO_SNDTIMEO runs out). False when it
// could not be sent.
bool sendMessage(int socket, std::string_view bytes, int descriptor = -1, bool wait = true);

struct Received {
  std::string bytes;
  int descriptor = -1;  // passed along with it, or -1; the receiver owns it
  pid_t sender = 0;     // the sending process, on a socket with SO_PASSCRED
};
// One message, or nothing when none waits (MSG_DONTWAIT) or the other end is gone (then
// `gone` is set). A message longer than kLargestMessage is cut there.
std::optional<Received> receiveMessage(int socket, bool wait, bool* gone = nullptr);

}  // namespace web
