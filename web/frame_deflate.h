#pragma once
// A session's frames compressed for the wire, as web/frame_codec.h lays the compressed frame
// out: one raw deflate stream (RFC 1951) per session, each frame a sync-flushed piece of
// it, whose matches reach back into the frames sent before. The page inflates the pieces
// in order with the browser's own DecompressionStream("deflate-raw").
//
// The server keeps only what the stream's window needs, the last historyBytes of what it
// compressed. For each frame it makes a deflate state afresh, runs the history through it
// (that output is the page's already), compresses the frame, and gives the state's memory
// back: a session that waits for a key holds its history and nothing of the compressor.
// A window of 4 KiB holds a menu and the page read from it, so a menu drawn again costs a
// few bytes; the page's inflater takes any distance up to 32 KiB.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace web {

class FrameDeflater {
 public:
  static constexpr int windowBits = 12;
  static constexpr std::size_t historyBytes = std::size_t{1} << windowBits;
  // Below this, a frame goes as it is: an echo or a cursor's move would gain nothing.
  static constexpr std::size_t smallestDeflated = 32;

  // The message that carries `message` (a frame or an echo from encodeFrame): compressed
  // when that is shorter, else the message itself. Valid until the next call.
  std::string_view pack(std::string_view message);

  // Makes the compressor's constant tables, which it makes at its first use in a process:
  // made where sessions are forked from before any is, they are every session's, shared.
  static void prepare();

 private:
  std::string history_;
  std::string out_;
};

// The page's side, for tests and benchmarks: the frame a message carries, inflated from a
// compressed one, or the message itself. Nothing for a compressed message that does not
// inflate to the length it says (the stream cannot be read after it).
class FrameInflater {
 public:
  FrameInflater();
  ~FrameInflater();
  FrameInflater(const FrameInflater&) = delete;
  FrameInflater& operator=(const FrameInflater&) = delete;
  std::optional<std::string> unpack(std::string_view message);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  bool broken_ = false;
};

}  // namespace web
