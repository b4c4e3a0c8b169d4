// The key decoder on any bytes: it never fails, and however the bytes are split across
// reads (at one instant), it gives the same keys as when they come whole.

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "terminal/key_decoder.h"

namespace {

using console::KeyWord;
using console::Millis;
using tty::InputEncoding;
using tty::KeyDecoder;

InputEncoding latin1() {
  InputEncoding input;
  input.singleByte.emplace();
  for (int byte = 0; byte < 256; ++byte) (*input.singleByte)[byte] = static_cast<char32_t>(byte);
  return input;
}

// Feeds the pieces at one instant, taking keys after each when asked, then lets the delay
// run out.
std::vector<KeyWord> decode(const std::vector<std::string>& pieces, const InputEncoding& input,
                            bool takeAfterEach) {
  KeyDecoder decoder(tty::defaultEscDelay, input);
  std::vector<KeyWord> keys;
  auto take = [&](Millis at) {
    while (std::optional<KeyWord> key = decoder.next(at)) keys.push_back(*key);
  };
  for (const std::string& piece : pieces) {
    decoder.feed(piece, Millis{0});
    if (takeAfterEach) take(Millis{0});
  }
  take(tty::defaultEscDelay);
  FUZZ_CHECK(!decoder.deadline(), "bytes still held after the delay");
  return keys;
}

std::string shown(const std::string& bytes) {
  std::string text;
  for (unsigned char byte : bytes) text += std::to_string(byte) + " ";
  return text;
}

}  // namespace

// The input: a byte of flags (1: Latin-1), a count of cuts, the cuts (each the length of
// a piece, less one, modulo 16), then the bytes the terminal sends.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const InputEncoding input = (data[0] & 1) != 0 ? latin1() : InputEncoding::utf8();
  const std::size_t cutCount = std::min<std::size_t>(data[1], size - 2);
  const std::string cuts(reinterpret_cast<const char*>(data + 2), cutCount);
  const std::string bytes(reinterpret_cast<const char*>(data + 2 + cutCount), size - 2 - cutCount);
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (unsigned char cut : cuts) {
    if (at >= bytes.size()) break;
    std::size_t length = std::min<std::size_t>(1 + cut % 16, bytes.size() - at);
    pieces.push_back(bytes.substr(at, length));
    at += length;
  }
  if (at < bytes.size()) pieces.push_back(bytes.substr(at));
  const std::vector<KeyWord> whole = decode({bytes}, input, true);
  FUZZ_CHECK(decode(pieces, input, true) == whole, "split reads give other keys: " + shown(bytes));
  FUZZ_CHECK(decode(pieces, input, false) == whole,
             "taking keys only at the end gives other keys: " + shown(bytes));
  return 0;
}
