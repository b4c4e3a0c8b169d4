#include "console/text_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/cp437.h"
#include "console/runtime_error.h"

namespace console {

namespace {

// Whole numbers below 10^18 (every number the browser writes) go out from their integer
// value: the digits %.0Lf prints for them, without the C library's conversion, which costs
// some thousands of instructions a number.
constexpr long double kWholeLimit = 1e18L;
constexpr std::size_t kWholeMost = 1 + 18 + 1;  // sign position, digits, blank

// Writes the formatted number into `out` and returns its length, or 0 when the value is
// not a whole number below the limit.
std::size_t formatWhole(long double value, char (&out)[kWholeMost]) {
  const long double magnitude = std::fabs(value);
  if (!(magnitude < kWholeLimit)) return 0;  // NaN and infinities too
  const auto whole = static_cast<std::uint64_t>(magnitude);
  if (static_cast<long double>(whole) != magnitude) return 0;
  char digits[18];
  std::size_t count = 0;
  std::uint64_t rest = whole;
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  std::size_t length = 0;
  out[length++] = std::signbit(value) && value != 0 ? '-' : ' ';
  while (count > 0) out[length++] = digits[--count];
  out[length++] = ' ';
  return length;
}

}  // namespace

std::string formatNumberInFull(long double value) {
  if (!std::isfinite(value)) fatalError(err::numberOutOfRange);
  std::string out(1, std::signbit(value) && value != 0 ? '-' : ' ');
  long double magnitude = std::fabs(value);
  // A whole number shows all its digits, however large; others up to 16 significant digits.
  const char* format = magnitude == std::floor(magnitude) ? "%.0Lf" : "%.16Lg";
  int length = std::snprintf(nullptr, 0, format, magnitude);
  std::string digits(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(digits.data(), digits.size(), format, magnitude);
  digits.pop_back();
  out += digits;
  out += ' ';
  return out;
}

std::string formatNumber(long double value) {
  char whole[kWholeMost];
  if (std::size_t length = formatWhole(value, whole)) return std::string(whole, length);
  return formatNumberInFull(value);
}

namespace {

// The codes below 32 that act rather than show (the control-code table), as bits.
constexpr std::uint32_t kActingCodes = (1u << 7) | (1u << 9) | (1u << 10) | (1u << 11) |
                                       (1u << 12) | (1u << 13) | (1u << 28) | (1u << 29) |
                                       (1u << 30) | (1u << 31);

bool showsAsCell(std::uint8_t byte) { return byte >= 32 || ((kActingCodes >> byte) & 1u) == 0; }

// Stores the first `count` bytes as cells in the attribute while they are cells, not
// controls, and returns how many it stored. Sixteen at a time where the machine can, while
// none is below 32, as in all but odd text; the last few of a longer text go as the last
// eight or sixteen, stored again over cells just stored with the same values.
std::size_t storeCells(Cell* to, const std::uint8_t* bytes, std::size_t count,
                       std::uint8_t attribute) {
  static_assert(sizeof(Cell) == 2, "a cell is its code, then its attribute");
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i attributes = _mm_set1_epi8(static_cast<char>(attribute));
  const __m128i belowSpace = _mm_set1_epi8(31);
  // The bits of the bytes below 32.
  auto controls = [&](__m128i codes) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(codes, belowSpace), codes));
  };
  auto sixteen = [&](std::size_t from) {
    const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
    if (controls(codes) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + from), _mm_unpacklo_epi8(codes, attributes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + from + 8), _mm_unpackhi_epi8(codes, attributes));
    return true;
  };
  auto eight = [&](std::size_t from) {
    const __m128i codes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + from));
    if ((controls(codes) & 0xFF) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + from), _mm_unpacklo_epi8(codes, attributes));
    return true;
  };
  for (; at + 16 <= count; at += 16) {
    if (!sixteen(at)) break;
  }
  if (at + 8 <= count && eight(at)) at += 8;
  if (at < count && count >= 16 && at + 16 > count && sixteen(count - 16)) return count;
  if (at < count && count >= 8 && at + 8 > count && eight(count - 8)) return count;
#endif
  for (; at < count && showsAsCell(bytes[at]); ++at) to[at] = Cell{bytes[at], attribute};
  return at;
}

// Every cell the same: a clear, or the row a scroll brings in.
template <std::size_t kCount>
void fillCells(Cell* to, Cell cell) {
#if defined(__SSE2__)
  static_assert(kCount % 8 == 0);
  std::int16_t lane;
  std::memcpy(&lane, &cell, sizeof lane);
  const __m128i cells = _mm_set1_epi16(lane);
#pragma GCC unroll 10
  for (std::size_t at = 0; at < kCount; at += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), cells);
  }
#else
  std::fill(to, to + kCount, cell);
#endif
}

}  // namespace

void TextScreen::writeText(std::string_view text) {
  if (text.size() == 1) {
    // One byte always fits: a box's line, a character at a time.
    return writeByte(static_cast<std::uint8_t>(text[0]));
  }
  if (text.empty()) return;
  if (static_cast<std::size_t>(column_ - 1) + text.size() > columns) newLine();
  writeBytes(text);
}

void TextScreen::writeNumber(long double value) {
  char whole[kWholeMost];
  if (std::size_t length = formatWhole(value, whole)) return writeText({whole, length});
  writeText(formatNumberInFull(value));
}

void TextScreen::writeNumber(int value) {
  // The text formatNumber gives for the same value: sign position, digits, blank.
  char text[1 + 10 + 1];
  char* first = std::end(text);
  *--first = ' ';
  auto rest = static_cast<unsigned>(value);
  if (value < 0) rest = 0u - rest;
  do {
    *--first = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  *--first = value < 0 ? '-' : ' ';
  writeText({first, static_cast<std::size_t>(std::end(text) - first)});
}

void TextScreen::newLine() {
  column_ = 1;
  if (row_ < windowBottom) {
    ++row_;
  } else {
    // Row 25 falls back into the window; either way the window moves up.
    row_ = windowBottom;
    scrollWindow();
  }
}

void TextScreen::setColours(std::int16_t foreground, std::int16_t background) {
  if (foreground < 0 || foreground > 31) fatalError(err::argumentOutOfRange);
  std::uint8_t blink = foreground >= 16 ? 0x80 : 0;
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (foreground & 0x0F) | blink);
  // The foreground has taken effect even when the background is rejected.
  if (background < 0 || background > 15) fatalError(err::argumentOutOfRange);
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((background & 0x07) << 4));
}

void TextScreen::clearScreen() {
  fillCells<rows * columns>(cells_.data(), Cell{' ', attribute_});
  row_ = 1;
  column_ = 1;
  ++counts_.clears;
  counts_.clearAttribute = attribute_;
  counts_.scrolls = 0;
}

std::string TextScreen::charString(std::int16_t code) {
  if (code < 0 || code > 255) fatalError(err::argumentOutOfRange);
  return std::string(1, static_cast<char>(code));
}

void TextScreen::writeBytes(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    // The cells that fit in the rest of the row are stored in one loop; a control code, or
    // the row's end, is taken by the byte rules.
    const auto room = static_cast<std::size_t>(columns - column_ + 1);
    const std::size_t cells =
        storeCells(&cells_[index(row_, column_)], bytes, std::min(left, room), attribute_);
    if (cells == 0) {
      writeByte(*bytes++);
      --left;
      continue;
    }
    bytes += cells;
    left -= cells;
    if (cells == room) {
      newLine();  // the last went into column 80
    } else {
      column_ += static_cast<int>(cells);
    }
  }
}

void TextScreen::writeAnyByte(std::uint8_t byte) {
  switch (byte) {
    case 7:
      ++counts_.bells;
      return;
    case 9:
      tab();
      return;
    case 10:
    case 13:
      newLine();
      return;
    case 11:
      row_ = 1;
      column_ = 1;
      return;
    case 12:
      clearScreen();
      return;
    case 28:
      if (column_ < columns) {
        ++column_;
      } else if (row_ < windowBottom) {
        column_ = 1;
        ++row_;
      }
      return;
    case 29:
      cursorLeft();
      return;
    case 30:
      if (row_ > 1) --row_;
      return;
    case 31:
      if (row_ < windowBottom) ++row_;
      return;
    default:
      putCell(byte);
  }
}

void TextScreen::cursorLeft() {
  if (column_ > 1) {
    --column_;
  } else if (row_ > 1) {
    column_ = columns;
    --row_;
  }
}

void TextScreen::putCell(std::uint8_t code) {
  cells_[index(row_, column_)] = Cell{code, attribute_};
  if (column_ == columns) {
    newLine();
  } else {
    ++column_;
  }
}

void TextScreen::tab() {
  int spaces = 8 - (column_ - 1) % 8;
  for (int i = 0; i < spaces; ++i) putCell(' ');
}

void TextScreen::scrollWindow() {
  auto first = cells_.begin();
  std::copy(first + columns, first + windowBottom * columns, first);
  fillCells<columns>(&cells_[index(windowBottom, 1)], Cell{' ', attribute_});
  ++counts_.scrolls;
}

std::string TextScreen::rowCodes(int row) const {
  std::string out(columns, ' ');
  for (int column = 1; column <= columns; ++column) {
    out[column - 1] = static_cast<char>(cell(row, column).code);
  }
  return out;
}

std::string TextScreen::rowAttributes(int row) const {
  std::string out(columns, '\0');
  for (int column = 1; column <= columns; ++column) {
    out[column - 1] = static_cast<char>(cell(row, column).attribute);
  }
  return out;
}

std::string TextScreen::dump() const {
  std::string out;
  for (int row = 1; row <= rows; ++row) {
    std::string line;
    for (int column = 1; column <= columns; ++column) line += cp437Utf8(cell(row, column).code);
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace console
