#include "terminal/key_decoder.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "console/cp437.h"

namespace tty {

using console::characterKey;
namespace pc = console::key;  // the PC's keys by name

namespace {

constexpr char kEsc = '\x1b';
// A sequence with this many bytes or more before its final byte is noise: no key, however
// it ends. While it is unfinished only this many of its bytes are held.
constexpr std::size_t kMaxSequence = 32;

// One step of decoding at the front of the held bytes.
struct Step {
  enum Kind { key, skip, incomplete } kind;
  std::size_t length = 0;
  KeyWord word = 0;
};

constexpr Step keyStep(KeyWord word, std::size_t length) { return {Step::key, length, word}; }
constexpr Step skipStep(std::size_t length) { return {Step::skip, length, 0}; }
constexpr Step waitStep() { return {Step::incomplete, 0, 0}; }
// Bytes that may still grow into a sequence: wait for more, or drop them once the delay has
// passed with nothing more coming.
constexpr Step waitOrDrop(bool expired, std::size_t held) {
  return expired ? skipStep(held) : waitStep();
}

// --- Alt combinations: ESC and a key gives that key's PC scan code ----------------------

std::optional<KeyWord> altKey(unsigned char typed) {
  if ((typed >= 'a' && typed <= 'z') || (typed >= 'A' && typed <= 'Z')) {
    return console::altLetter(static_cast<char>(typed));
  }
  if (typed >= '0' && typed <= '9') return console::altDigit(typed - '0');
  if (typed == '-') return pc::altMinus;
  if (typed == '=') return pc::altEqual;
  return std::nullopt;
}

// --- Final bytes shared by CSI and SS3 --------------------------------------------------

std::optional<KeyWord> cursorKey(char final) {
  switch (final) {
    case 'A':
    case 'a':
      return pc::up;
    case 'B':
    case 'b':
      return pc::down;
    case 'C':
    case 'c':
      return pc::right;
    case 'D':
    case 'd':
      return pc::left;
    case 'H':
      return pc::home;
    case 'F':
      return pc::end;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return console::functionKey(1 + (final - 'P'));
    default:
      return std::nullopt;
  }
}

// CSI n ~ (and rxvt's ^ $ @ for the same keys with modifiers).
std::optional<KeyWord> numberedKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return pc::home;
    case 4:
    case 8:
      return pc::end;
    case 2:
      return pc::insert;
    case 3:
      return pc::del;
    case 5:
      return pc::pageUp;
    case 6:
      return pc::pageDown;
    case 23:
      return console::functionKey(11);
    case 24:
      return console::functionKey(12);
    default:
      break;
  }
  if (number >= 11 && number <= 15) return console::functionKey(number - 10);
  if (number >= 17 && number <= 21) return console::functionKey(number - 11);
  // Shift+F3 to Shift+F10 on the Linux console, rxvt and PuTTY (the VT220's F13 to F20).
  static constexpr std::array<int, 8> kShiftedFunctionKeys = {25, 26, 28, 29, 31, 32, 33, 34};
  auto shifted = std::find(kShiftedFunctionKeys.begin(), kShiftedFunctionKeys.end(), number);
  if (shifted != kShiftedFunctionKeys.end()) {
    return console::functionKey(3 + static_cast<int>(shifted - kShiftedFunctionKeys.begin()));
  }
  return std::nullopt;
}

// The application keypad as SS3 sends it, for terminals that keep it on.
std::optional<KeyWord> keypadKey(char final) {
  if (final == 'M') return pc::enter;
  if (final == 'X') return characterKey('=');
  static constexpr std::string_view kOperators = "*+,-./";  // j..o
  char character = 0;
  if (final >= 'p' && final <= 'y') character = static_cast<char>('0' + final - 'p');
  if (final >= 'j' && final <= 'o') character = kOperators[final - 'j'];
  if (character != 0) return characterKey(static_cast<std::uint8_t>(character));
  return std::nullopt;
}

// --- CSI ----------------------------------------------------------------------------

bool isDigit(char b) { return b >= '0' && b <= '9'; }
bool isParameter(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool isIntermediate(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
bool isFinal(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// The first number of a parameter string such as "1;5" (1 when left out, 0 when too large
// to be any key); modifiers that follow it are dropped, so Ctrl+Right is Right.
int firstParameter(std::string_view parameters) {
  if (parameters.empty() || parameters[0] == ';') return 1;
  int number = 0;
  auto result = std::from_chars(parameters.data(), parameters.data() + parameters.size(), number);
  return result.ec == std::errc{} ? number : 0;
}

std::optional<KeyWord> csiKey(std::string_view parameters, bool hasIntermediate, char final) {
  // Private markers and intermediates mark reports and settings, never keys.
  if (hasIntermediate) return std::nullopt;
  if (!parameters.empty() && !isDigit(parameters[0]) && parameters[0] != ';') return std::nullopt;
  switch (final) {
    case '~':
    case '^':
    case '@':
      return parameters.empty() ? std::nullopt : numberedKey(firstParameter(parameters));
    case 'Z':
      return pc::shiftTab;
    default:
      return cursorKey(final);
  }
}

// The Linux console's ESC [ [ A .. E for F1 to F5.
Step linuxFunctionKey(std::string_view bytes, bool expired) {
  if (bytes.size() < 4) return waitOrDrop(expired, bytes.size());
  auto final = static_cast<unsigned char>(bytes[3]);
  if (final >= 'A' && final <= 'E') {
    return keyStep(console::functionKey(1 + (final - 'A')), 4);
  }
  return skipStep(isFinal(final) ? 4 : 3);
}

Step decodeCsi(std::string_view bytes, bool expired) {
  if (bytes.size() > 2 && bytes[2] == '[') return linuxFunctionKey(bytes, expired);
  std::size_t i = 2;
  while (i < bytes.size() && isParameter(static_cast<unsigned char>(bytes[i]))) ++i;
  std::size_t parametersEnd = i;
  // rxvt ends Shift+key sequences with '$', which is otherwise an intermediate byte.
  if (i < bytes.size() && bytes[i] == '$' && i > 2 && isDigit(bytes[2])) {
    auto key =
        i < kMaxSequence ? numberedKey(firstParameter(bytes.substr(2, i - 2))) : std::nullopt;
    return key ? keyStep(*key, i + 1) : skipStep(i + 1);
  }
  while (i < bytes.size() && isIntermediate(static_cast<unsigned char>(bytes[i]))) ++i;
  if (i == bytes.size()) return waitOrDrop(expired, bytes.size());
  auto final = static_cast<unsigned char>(bytes[i]);
  // A byte that cannot belong to the sequence cuts it short; that byte is a key of its own.
  if (!isFinal(final)) return skipStep(i);
  if (i >= kMaxSequence) return skipStep(i + 1);
  std::string_view parameters = bytes.substr(2, parametersEnd - 2);
  auto key = csiKey(parameters, i != parametersEnd, static_cast<char>(final));
  return key ? keyStep(*key, i + 1) : skipStep(i + 1);
}

// --- SS3 (ESC O) --------------------------------------------------------------------

Step decodeSs3(std::string_view bytes, bool expired) {
  if (bytes.size() == 2) return expired ? keyStep(console::altLetter('O'), 2) : waitStep();
  std::size_t i = 2;
  // Some terminals put a modifier number between O and the final byte.
  while (i < bytes.size() && (isDigit(bytes[i]) || bytes[i] == ';')) ++i;
  if (i == bytes.size()) return waitOrDrop(expired, bytes.size());
  auto final = static_cast<unsigned char>(bytes[i]);
  if (!isFinal(final)) return skipStep(i);
  if (i >= kMaxSequence) return skipStep(i + 1);
  auto key = cursorKey(static_cast<char>(final));
  if (!key) key = keypadKey(static_cast<char>(final));
  return key ? keyStep(*key, i + 1) : skipStep(i + 1);
}

// --- UTF-8 --------------------------------------------------------------------------

// The length a UTF-8 lead byte announces; 0 for a byte that cannot start a character.
std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The bytes of one character at the front: its length, or how much to drop.
Step utf8Extent(std::string_view bytes, bool expired) {
  std::size_t length = utf8Length(static_cast<unsigned char>(bytes[0]));
  if (length == 0) return skipStep(1);
  std::size_t held = std::min(length, bytes.size());
  for (std::size_t i = 1; i < held; ++i) {
    if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) return skipStep(i);
  }
  if (held < length) return waitOrDrop(expired, held);
  return keyStep(0, length);
}

Step decodeCharacter(std::string_view bytes, bool expired, const InputEncoding& input) {
  if (input.singleByte) {
    char32_t point = (*input.singleByte)[static_cast<unsigned char>(bytes[0])];
    std::optional<std::uint8_t> code =
        point != 0 ? console::cp437FromUnicode(point) : std::optional<std::uint8_t>{};
    return code ? keyStep(characterKey(*code), 1) : skipStep(1);
  }
  Step extent = utf8Extent(bytes, expired);
  if (extent.kind != Step::key) return extent;
  console::Utf8Step decoded = console::decodeUtf8(bytes.substr(0, extent.length));
  if (!decoded.point) return skipStep(extent.length);
  std::optional<std::uint8_t> code = console::cp437FromUnicode(*decoded.point);
  return code ? keyStep(characterKey(*code), extent.length) : skipStep(extent.length);
}

// --- Escape and plain bytes ---------------------------------------------------------

Step decodeEscape(std::string_view bytes, bool expired, const InputEncoding& input) {
  if (bytes.size() == 1) return expired ? keyStep(pc::escape, 1) : waitStep();
  auto second = static_cast<unsigned char>(bytes[1]);
  if (second == '[') return decodeCsi(bytes, expired);
  if (second == 'O') return decodeSs3(bytes, expired);
  // Esc pressed twice: the first is a key; the second starts afresh.
  if (second == kEsc) return keyStep(pc::escape, 1);
  if (auto alt = altKey(second)) return keyStep(*alt, 2);
  if (second >= 0x80) {
    // Alt with a non-ASCII character: no PC key; drop it whole.
    if (input.singleByte) return skipStep(2);
    Step extent = utf8Extent(bytes.substr(1), expired);
    if (extent.kind == Step::incomplete) return extent;
    return skipStep(1 + extent.length);
  }
  return skipStep(2);  // Alt with punctuation or a control key: no key here either
}

Step decodePlain(std::string_view bytes) {
  auto byte = static_cast<unsigned char>(bytes[0]);
  switch (byte) {
    // The decoder joins the LF of a CR LF (some terminals, pastes) to the CR's Enter.
    case '\r':
    case '\n':
      return keyStep(pc::enter, 1);
    case 0x7F:
      return keyStep(pc::backspace, 1);
    case 0x00:
      return keyStep(pc::ctrlAt, 1);
    default:
      return keyStep(characterKey(byte), 1);
  }
}

Step decodeFront(std::string_view bytes, bool expired, const InputEncoding& input) {
  auto byte = static_cast<unsigned char>(bytes[0]);
  if (byte == kEsc) return decodeEscape(bytes, expired, input);
  if (byte < 0x80) return decodePlain(bytes);
  return decodeCharacter(bytes, expired, input);
}

// "UTF-8", "utf8" and the like.
bool namesUtf8(std::string_view codeset) {
  std::string letters;
  for (char c : codeset) {
    if (c != '-' && c != '_')
      letters += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return letters == "utf8";
}

}  // namespace

Millis escDelayFromText(const char* text) noexcept {
  if (text == nullptr || *text == '\0') return defaultEscDelay;
  const char* end = text + std::strlen(text);
  long value = 0;
  auto [stop, error] = std::from_chars(text, end, value);
  if (error != std::errc{} || stop != end || value < 0 || value > 60000) return defaultEscDelay;
  return Millis{value};
}

InputEncoding InputEncoding::utf8() { return {}; }

bool localeIsUtf8() {
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr && namesUtf8(codeset);
}

InputEncoding InputEncoding::fromCurrentLocale() {
  static_assert(sizeof(wchar_t) == 4, "wide characters are Unicode code points");
  if (localeIsUtf8()) return utf8();
  // Bytes that start a longer character of a multibyte charset have no code point of their
  // own here; they are dropped, and ASCII still works.
  std::array<char32_t, 256> points{};
  for (int byte = 1; byte < 256; ++byte) {
    char single = static_cast<char>(byte);
    wchar_t wide = 0;
    std::mbstate_t state{};
    if (std::mbrtowc(&wide, &single, 1, &state) == 1) points[byte] = static_cast<char32_t>(wide);
  }
  return {points};
}

KeyDecoder::KeyDecoder(Millis escDelay, InputEncoding input)
    : escDelay_(escDelay), input_(std::move(input)) {}

void KeyDecoder::feed(std::string_view bytes, Millis now) {
  if (bytes.empty()) return;
  // Bytes held past the delay were complete as they stood; what comes now is no part of them.
  if (now >= lastInput_ + escDelay_) {
    settleHeld();
    afterCr_ = false;
  }
  pending_.append(bytes);
  lastInput_ = now;
}

// The next key from the held bytes, dropping what makes none.
std::optional<KeyWord> KeyDecoder::take(bool expired) {
  while (!pending_.empty()) {
    Step step = decodeFront(pending_, expired, input_);
    if (step.kind == Step::incomplete) {
      // Only a long sequence's start and its latest byte decide what its next bytes do, so
      // its middle goes: memory stays bounded, and the keys are those of the whole.
      if (pending_.size() > kMaxSequence) {
        pending_.erase(kMaxSequence - 1, pending_.size() - kMaxSequence);
      }
      return std::nullopt;
    }
    const bool lineFeedOfEnter = afterCr_ && pending_[0] == '\n';
    afterCr_ = step.kind == Step::key && pending_[0] == '\r';
    pending_.erase(0, step.length);
    if (step.kind == Step::key && !lineFeedOfEnter) return step.word;
  }
  return std::nullopt;
}

void KeyDecoder::settleHeld() {
  while (std::optional<KeyWord> key = take(true)) settled_.push_back(*key);
}

std::optional<KeyWord> KeyDecoder::next(Millis now) {
  if (!settled_.empty()) {
    KeyWord key = settled_.front();
    settled_.pop_front();
    return key;
  }
  return take(now >= lastInput_ + escDelay_);
}

std::optional<Millis> KeyDecoder::deadline() const {
  if (!settled_.empty()) return lastInput_;
  if (pending_.empty()) return std::nullopt;
  return lastInput_ + escDelay_;
}

}  // namespace tty
