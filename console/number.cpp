#include "console/number.h"

#include <cmath>

#include "console/runtime_error.h"

namespace console {

namespace {

constexpr ConvertedNumber notANumber{0.0L, false};

constexpr int maxMantissaDigits = 18;
constexpr int maxExponent = 324;
constexpr int maxScale = 306;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }
  void skip() { ++pos_; }
  bool take(char c) {
    if (peek() != c || atEnd()) return false;
    ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The value of c as a digit of any base up to 36, or 36 when it is none.
int digitValue(char c) {
  if (isDecimalDigit(c)) return c - '0';
  c = upper(c);
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 36;
}

ConvertedNumber readRadix(Reader& in) {
  unsigned base = 8;
  switch (upper(in.peek())) {
    case 'H':
      base = 16;
      in.skip();
      break;
    case 'O':
    case 'Q':
      base = 8;
      in.skip();
      break;
    case 'B':
      base = 2;
      in.skip();
      break;
    default:
      break;  // bare "&": octal, and this character is the first digit
  }
  std::uint32_t value = 0;
  bool anyDigit = false;
  for (;;) {
    if (in.atEnd()) break;
    auto digit = static_cast<unsigned>(digitValue(in.peek()));
    if (digit >= base) break;
    value = value * base + digit;
    if (value > 0xFFFF) return notANumber;
    anyDigit = true;
    in.skip();
  }
  if (!anyDigit) return notANumber;
  // The 16-bit pattern read as signed: 32768..65535 are the negative numbers.
  auto pattern = static_cast<std::uint16_t>(value);
  return {static_cast<long double>(static_cast<std::int16_t>(pattern)), true};
}

// 10 to the power n, 0 <= n <= maxScale. Up to 10^27 the power is exact in the 64-bit
// mantissa, which keeps ordinary inputs such as 0.1 or 70E-1 correctly rounded.
long double powerOfTen(int n) {
  constexpr int exactLimit = 27;
  if (n <= exactLimit) {
    long double power = 1.0L;
    for (int i = 0; i < n; ++i) power *= 10.0L;
    return power;
  }
  return std::pow(10.0L, static_cast<long double>(n));
}

ConvertedNumber readDecimal(Reader& in) {
  bool negative = false;
  if (in.take('-')) {
    negative = true;
  } else {
    in.take('+');
  }

  // At most 18 digits are kept, so the mantissa is exact in 64 bits.
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fractionDigits = 0;
  auto readDigits = [&](bool fraction) {
    while (!in.atEnd() && isDecimalDigit(in.peek())) {
      // Counting stops one past the limit: the number is rejected by then anyway.
      if (digits <= maxMantissaDigits) {
        ++digits;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(in.peek() - '0');
        if (fraction) ++fractionDigits;
      }
      in.skip();
    }
  };
  readDigits(false);
  if (in.take('.')) readDigits(true);
  if (digits == 0 || digits > maxMantissaDigits) return notANumber;

  int exponent = 0;
  char letter = upper(in.peek());
  if (!in.atEnd() && (letter == 'E' || letter == 'D')) {
    in.skip();
    bool negativeExponent = false;
    if (in.take('-')) {
      negativeExponent = true;
    } else {
      in.take('+');
    }
    bool anyDigit = false;
    while (!in.atEnd() && isDecimalDigit(in.peek())) {
      exponent = exponent * 10 + (in.peek() - '0');
      if (exponent > maxExponent) return notANumber;
      anyDigit = true;
      in.skip();
    }
    if (!anyDigit) return notANumber;
    if (negativeExponent) exponent = -exponent;
  }

  int scale = exponent - fractionDigits;
  if (scale < -maxScale || scale > maxScale) return notANumber;

  auto value = static_cast<long double>(mantissa);
  if (scale >= 0) {
    value *= powerOfTen(scale);
  } else {
    value /= powerOfTen(-scale);
  }
  return {negative ? -value : value, true};
}

}  // namespace

ConvertedNumber convertNumber(std::string_view text) {
  Reader in(text);
  while (!in.atEnd() && isBlank(in.peek())) in.skip();
  if (in.take('&')) return readRadix(in);
  return readDecimal(in);
}

std::int16_t roundToSelection(long double value, ErrorState& errors) {
  // Written out rather than left to the rounding mode, which other code may change.
  long double rounded = std::floor(value);
  long double fraction = value - rounded;  // exact: drops only the integer bits
  if (fraction > 0.5L || (fraction == 0.5L && std::fmod(rounded, 2.0L) != 0.0L)) {
    rounded += 1.0L;
  }
  // The comparisons are false for a NaN, which faults like any value out of range.
  if (!(rounded >= -32768.0L && rounded <= 32767.0L)) {
    errors.recordFault(err::numberOutOfRange);
    return 0;
  }
  return static_cast<std::int16_t>(rounded);
}

}  // namespace console
