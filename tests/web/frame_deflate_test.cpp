// Frames compressed for the wire: whatever the deflater sends, the page's side inflates to
// the very frame, in order; a frame drawn again within the window costs a few bytes; what
// would not shrink goes as it is and leaves the stream alone; a compressed frame that does
// not inflate to its length is refused, and nothing after it is read.

#include "web/frame_deflate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/frame_codec.h"

namespace {

using console::TextScreen;

// A page of text as a frame brings it to a page that showed `shown`.
std::string pageFrame(const TextScreen& shown, int page) {
  TextScreen now = shown;
  now.clearScreen();
  for (int row = 2; row <= 22; ++row) {
    now.moveCursor(static_cast<std::int16_t>(row), 4);
    now.writeText("Page " + std::to_string(page) + ", line " + std::to_string(row) +
                  ": students ask most often about credit and examinations.");
  }
  return web::encodeFrame(&shown, now);
}

// Bytes that no deflate makes shorter.
std::string noise(std::size_t length) {
  std::string bytes;
  std::uint32_t state = 2463534242u;
  bytes.push_back(static_cast<char>(web::frame::kind));
  while (bytes.size() < length) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes.push_back(static_cast<char>(state));
  }
  return bytes;
}

TEST(FrameDeflate, EveryMessageInflatesToItsFrameInOrder) {
  web::FrameDeflater deflater;
  web::FrameInflater inflater;
  TextScreen blank;
  std::vector<std::string> frames = {std::string("7"), web::encodeFrame(nullptr, blank)};
  // Well past the window: the history slides, and old frames are no longer reached.
  for (int page = 1; page <= 12; ++page) frames.push_back(pageFrame(blank, page));
  frames.push_back(noise(600));
  frames.push_back(pageFrame(blank, 3));
  std::size_t compressed = 0;
  for (const std::string& frame : frames) {
    const std::string sent(deflater.pack(frame));
    EXPECT_LE(sent.size(), frame.size());
    compressed += sent != frame ? 1 : 0;
    EXPECT_EQ(inflater.unpack(sent), frame) << frame.size() << " bytes";
  }
  EXPECT_EQ(compressed, frames.size() - 3);  // all but the echo, the blank grid and the noise
}

TEST(FrameDeflate, WhatTheWindowHoldsCostsAFewBytesAndSmallFramesGoAsTheyAre) {
  web::FrameDeflater deflater;
  TextScreen blank;
  const std::string menu = pageFrame(blank, 1);
  const std::size_t first = deflater.pack(menu).size();
  EXPECT_LT(first, menu.size() / 2);
  deflater.pack(pageFrame(blank, 2));
  EXPECT_LE(deflater.pack(menu).size(), 24u);  // the menu again, found in the window
  for (const std::string& small : {std::string("7"), std::string("\x01\x00\x03\x03", 4)}) {
    EXPECT_EQ(deflater.pack(small), small);
  }
}

TEST(FrameDeflate, ACompressedFrameThatIsNotWholeStopsTheStream) {
  TextScreen blank;
  const std::string frame = pageFrame(blank, 1);
  web::FrameDeflater deflater;
  const std::string sent(deflater.pack(frame));
  ASSERT_EQ(static_cast<std::uint8_t>(sent[0]), web::frame::deflatedKind);
  const std::string next(deflater.pack(pageFrame(blank, 2)));
  auto lengthOf = [](std::size_t n) {
    return n < 128 ? std::string(1, static_cast<char>(n))
                   : std::string{static_cast<char>((n & 0x7F) | 0x80), static_cast<char>(n >> 7)};
  };
  // One that says it holds a byte more than it does.
  const std::string longer = std::string(1, '\x02') + lengthOf(frame.size() + 1) +
                             sent.substr(1 + lengthOf(frame.size()).size());
  for (const std::string& broken :
       {sent.substr(0, sent.size() / 2), longer, sent.substr(0, 2), std::string("\x02\x80", 2)}) {
    web::FrameInflater inflater;
    EXPECT_FALSE(inflater.unpack(broken).has_value());
    EXPECT_FALSE(inflater.unpack(next).has_value());
    EXPECT_EQ(inflater.unpack("7"), "7");  // what is not compressed still reads
  }
}

}  // namespace
