#include "web/frame_deflate.h"

#include <malloc.h>

#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/beast/zlib/inflate_stream.hpp>

#include "web/frame_codec.h"

namespace web {

namespace {

namespace zlib = boost::beast::zlib;

// The smallest output: a page's worth of frames is compressed in a fraction of a
// millisecond, and the state lives only while it is.
constexpr int kLevel = 9;
constexpr int kMemLevel = 4;
// What a sync flush ends with, and what the compressed frame leaves out.
constexpr std::string_view kFlushTail("\x00\x00\xFF\xFF", 4);

void putLength(std::string& out, std::size_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Compresses `in` up to a sync flush, appending to `out`. False if it did not all go.
bool compress(zlib::deflate_stream& stream, std::string_view in, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + stream.upper_bound(in.size()) + 16);
  zlib::z_params zs;
  zs.next_in = in.data();
  zs.avail_in = in.size();
  zs.next_out = out.data() + at;
  zs.avail_out = out.size() - at;
  boost::beast::error_code failure;
  stream.write(zs, zlib::Flush::sync, failure);
  out.resize(at + zs.total_out);
  return !failure && zs.avail_in == 0 && std::string_view(out).ends_with(kFlushTail);
}

}  // namespace

std::string_view FrameDeflater::pack(std::string_view message) {
  if (message.size() < smallestDeflated) return message;
  out_.clear();
  out_.push_back(static_cast<char>(frame::deflatedKind));
  putLength(out_, message.size());
  bool packed = false;
  {
    auto stream = std::make_unique<zlib::deflate_stream>();
    stream->reset(kLevel, windowBits, kMemLevel, zlib::Strategy::normal);
    // The history goes through first, so that the frame's matches may reach into it; what
    // that makes is in the page's stream already.
    std::string seen;
    packed =
        (history_.empty() || compress(*stream, history_, seen)) && compress(*stream, message, out_);
  }
  // The state's memory back to the system: between frames, a session keeps only its history.
  malloc_trim(0);
  if (!packed || out_.size() - kFlushTail.size() >= message.size()) return message;
  out_.resize(out_.size() - kFlushTail.size());
  history_.reserve(historyBytes);
  history_ += message;
  if (history_.size() > historyBytes) history_.erase(0, history_.size() - historyBytes);
  return out_;
}

void FrameDeflater::prepare() { FrameDeflater().pack(std::string(smallestDeflated, ' ')); }

struct FrameInflater::Stream {
  zlib::inflate_stream stream;
};

FrameInflater::FrameInflater() : stream_(std::make_unique<Stream>()) { stream_->stream.reset(15); }

FrameInflater::~FrameInflater() = default;

std::optional<std::string> FrameInflater::unpack(std::string_view message) {
  if (message.size() < 2 || static_cast<std::uint8_t>(message[0]) != frame::deflatedKind) {
    return std::string(message);
  }
  if (broken_) return std::nullopt;
  broken_ = true;  // until it is read whole
  std::size_t length = 0;
  std::size_t at = 1;
  for (int shift = 0;; shift += 7) {
    if (at >= message.size() || shift > 21) return std::nullopt;
    const auto byte = static_cast<std::uint8_t>(message[at++]);
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  const std::string in = std::string(message.substr(at)) + std::string(kFlushTail);
  std::string frame(length + 1, '\0');
  zlib::z_params zs;
  zs.next_in = in.data();
  zs.avail_in = in.size();
  zs.next_out = frame.data();
  zs.avail_out = frame.size();
  boost::beast::error_code failure;
  stream_->stream.write(zs, zlib::Flush::sync, failure);
  if (failure || zs.avail_in != 0 || zs.total_out != length) return std::nullopt;
  frame.resize(length);
  broken_ = false;
  return frame;
}

}  // namespace web
