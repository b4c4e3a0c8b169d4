/*
 * Turns three kinds of message into bytes and back, and carries them over a Unix socket pair,
 * optionally with an open descriptor attached. Writer and Reader share one layout without field
 * names or lengths, so each encoder and its decoder must list the same fields in the same order
 * and widths. The socket keeps message boundaries, which lets a decoder treat the end of the bytes
 * as the end of the message.
 */
#include "web/channels.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace web {

namespace {

// Every message: its kind's byte, the format's version, then fixed fields, little-endian.
constexpr std::uint8_t kVersion = 1;
enum class Tag : std::uint8_t { report = 'R', handoff = 'H', spawned = 'S' };

class Writer {
 public:
  explicit Writer(Tag tag) {
    bytes_ += static_cast<char>(tag);
    bytes_ += static_cast<char>(kVersion);
  }
  // Low byte first: 0x0102 in 2 bytes goes out as 02 01. Bits above the given size are dropped,
  // and size must not exceed 8, the width of the value.
  Writer& number(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes_ += static_cast<char>((value >> (8 * i)) & 0xff);
    return *this;
  }
  Writer& text(std::string_view text) {
    bytes_.append(text);
    return *this;
  }
  // Moves the bytes out, so it has to be the last call on a Writer.
  std::string done() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// A failure is remembered rather than reported at once: decoders read all their fields, then check
// ok() a single time before they trust any value.
class Reader {
 public:
  Reader(std::string_view bytes, Tag tag) : bytes_(bytes) {
    ok_ = bytes_.size() >= 2 &&
          static_cast<std::uint8_t>(bytes_[0]) == static_cast<std::uint8_t>(tag) &&
          static_cast<std::uint8_t>(bytes_[1]) == kVersion;
    // The min keeps this within bounds for a message shorter than its two header bytes.
    bytes_.remove_prefix(std::min<std::size_t>(2, bytes_.size()));
  }
  // A field that is cut short reads as 0 and marks the message bad for good, even if a later,
  // smaller field still fits.
  std::uint64_t number(int size) {
    if (bytes_.size() < static_cast<std::size_t>(size)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
      // The cast to an unsigned byte comes first: where char is signed, 0xff would otherwise widen
      // to all ones and overwrite the higher bytes.
      value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes_[i])) << (8 * i);
    }
    bytes_.remove_prefix(static_cast<std::size_t>(size));
    return value;
  }
  // The view points into the caller's buffer, so it must be copied to outlive it.
  std::string_view rest() {
    std::string_view all = bytes_;
    bytes_ = {};
    return all;
  }
  // True when every field was there and nothing is left over.
  bool ok() const { return ok_ && bytes_.empty(); }

 private:
  std::string_view bytes_;
  bool ok_;
};

}  // namespace

// Takes 17 bytes with the header. Signed fields travel as their 32-bit pattern: -1 is sent as four
// ff bytes, and the decoder's cast makes it -1 again.
std::string encodeReport(const Report& report) {
  return Writer(Tag::report)
      .number(static_cast<std::uint8_t>(report.kind), 1)
      .number(static_cast<std::uint8_t>(report.menu), 1)
      .number(static_cast<std::uint32_t>(report.entry), 4)
      .number(static_cast<std::uint8_t>(report.reason), 1)
      .number(static_cast<std::uint32_t>(report.error), 4)
      .number(report.keys, 4)
      .done();
}

std::optional<Report> decodeReport(std::string_view bytes) {
  Reader in(bytes, Tag::report);
  Report report;
  auto kind = in.number(1);
  auto menu = in.number(1);
  report.entry = static_cast<std::int32_t>(in.number(4));
  auto reason = in.number(1);
  report.error = static_cast<std::int32_t>(in.number(4));
  report.keys = static_cast<std::uint32_t>(in.number(4));
  // The raw numbers are checked before they become enum values. The name tables set the bounds: a
  // table of N names admits 0 to N-1.
  if (!in.ok() || (kind != 1 && kind != 2) || menu >= viewMenuNames.size() ||
      reason >= endReasonNames.size()) {
    return std::nullopt;
  }
  report.kind = static_cast<Report::Kind>(kind);
  report.menu = static_cast<ViewMenu>(menu);
  report.reason = static_cast<EndReason>(reason);
  return report;
}

std::string encodeHandoff(const Handoff& handoff) {
  return Writer(Tag::handoff).number(handoff.tag, 8).text(handoff.request).done();
}

std::optional<Handoff> decodeHandoff(std::string_view bytes) {
  Reader in(bytes, Tag::handoff);
  Handoff handoff;
  handoff.tag = in.number(8);
  // The request has no length field and takes whatever follows the tag, so a 10-byte message gives
  // an empty one.
  handoff.request = std::string(in.rest());
  if (!in.ok()) return std::nullopt;
  return handoff;
}

std::string encodeSpawned(const Spawned& spawned) {
  return Writer(Tag::spawned)
      .number(spawned.tag, 8)
      .number(static_cast<std::uint32_t>(spawned.pid), 4)
      .number(static_cast<std::uint32_t>(spawned.error), 4)
      .done();
}

std::optional<Spawned> decodeSpawned(std::string_view bytes) {
  Reader in(bytes, Tag::spawned);
  Spawned spawned;
  spawned.tag = in.number(8);
  spawned.pid = static_cast<pid_t>(in.number(4));
  spawned.error = static_cast<int>(in.number(4));
  if (!in.ok()) return std::nullopt;
  return spawned;
}

std::optional<std::array<int, 2>> makeChannel() {
  std::array<int, 2> ends{};
  // The close-on-exec flag keeps both ends from leaking into programs started later; the caller
  // has to close them.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
    return std::nullopt;
  }
  return ends;
}

// A negative descriptor means none is attached. The receiver gets its own duplicate, so the caller
// still owns the one passed in. Without wait, a full queue returns false just as a broken socket
// does.
bool sendMessage(int socket, std::string_view bytes, int descriptor, bool wait) {
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (descriptor >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    // The length leaves out the trailing padding that CMSG_SPACE counts: on 64-bit Linux 20 bytes
    // against 24.
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
  }
  while (true) {
    // MSG_NOSIGNAL turns a closed other end into an error return instead of a SIGPIPE that could
    // kill the process.
    ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
    if (sent >= 0) return static_cast<std::size_t>(sent) == bytes.size();
    if (errno != EINTR) return false;
  }
}

// When nothing is returned, gone tells a dead channel (true) from one with no message waiting
// (false). A descriptor in the result belongs to the caller, who must close it.
std::optional<Received> receiveMessage(int socket, bool wait, bool* gone) {
  if (gone) *gone = false;
  Received received;
  // The message's size first, so that it is read into just that much: a session's process
  // then writes no more of its memory than the message holds.
  ssize_t size;
  do {
    // MSG_PEEK leaves the message queued for the real read below, and MSG_TRUNC makes the call
    // return its full length despite the empty buffer.
    size = ::recv(socket, nullptr, 0, MSG_PEEK | MSG_TRUNC | (wait ? 0 : MSG_DONTWAIT));
  } while (size < 0 && errno == EINTR);
  if (size <= 0) {
    // 0 from a SOCK_SEQPACKET socket is its other end gone (an empty message is never sent).
    if (gone && (size == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))) *gone = true;
    return std::nullopt;
  }
  received.bytes.resize(std::min(static_cast<std::size_t>(size), kLargestMessage));
  iovec part{received.bytes.data(), received.bytes.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // Room for both a descriptor and the sender's credentials, as one message can bring the two
  // together.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(ucred))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    // Sets close-on-exec as the descriptor arrives, leaving no moment in which another thread's
    // exec could inherit it.
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    if (gone && (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))) *gone = true;
    return std::nullopt;
  }
  received.bytes.resize(static_cast<std::size_t>(got));
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET) continue;
    if (header->cmsg_type == SCM_RIGHTS) {
      // One descriptor is ever sent; should more come, the rest are closed, not leaked.
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
        if (received.descriptor < 0) {
          received.descriptor = fd;
        } else {
          ::close(fd);
        }
      }
    } else if (header->cmsg_type == SCM_CREDENTIALS) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
      received.sender = credentials.pid;
    }
  }
  return received;
}

}  // namespace web
