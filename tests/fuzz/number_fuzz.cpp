// Number conversion on any text, held against the rules as written, step by step: blanks,
// the radix forms, the decimal form with its limits, and the value in extended precision
// (exactly as strtold rounds it while the power of ten is exact, within a few units in the
// last place beyond). Then the rounding to a selection, halves to even, or fault 6.

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/number.h"
#include "console/runtime_error.h"
#include "fuzz_check.h"

namespace {

// The defaults describe a refusal, so `return {}` means "not a number" with value 0 and `exact`
// still true. The converter is therefore held to giving exactly 0 for refused text.
struct Expected {
  bool isNumber = false;
  long double value = 0;
  bool exact = true;  // the value must match to the last bit
};

// Letters run on from 10 to 35; 99 is above every base used here, so any other character ends the
// digit loop in `radix`.
int digitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 99;
}

// `i` stands just past the `&`. With no letter the base stays 8, and whatever follows the last
// valid digit is ignored.
Expected radix(std::string_view text, std::size_t i) {
  int base = 8;
  if (i < text.size()) {
    char letter = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 32) : text[i];
    if (letter == 'H') base = 16;
    if (letter == 'B') base = 2;
    if (letter == 'H' || letter == 'O' || letter == 'Q' || letter == 'B') ++i;
  }
  long value = 0;
  int digits = 0;
  for (; i < text.size() && digitOf(text[i]) < base; ++i, ++digits) {
    value = value * base + digitOf(text[i]);
    // Tested after each digit, so `value` cannot overflow however long the text is, while leading
    // zeros stay unlimited.
    if (value > 65535) return {};
  }
  if (digits == 0) return {};
  // The upper half wraps to negative as 16 bits do: `&HFFFF` is 65535 and gives -1, `&H8000` gives
  // -32768.
  return {true, static_cast<long double>(value > 32767 ? value - 65536 : value)};
}

Expected decimal(std::string_view text, std::size_t i) {
  std::string sign;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) sign = text[i++];
  std::string digits;
  int fractionDigits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digits += text[i];
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fractionDigits) {
      digits += text[i];
    }
  }
  // Leading zeros and fraction digits count towards the 18.
  if (digits.empty() || digits.size() > 18) return {};
  int exponent = 0;
  if (i < text.size() && std::string_view("EeDd").find(text[i]) != std::string_view::npos) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int exponentDigits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++exponentDigits) {
      exponent = exponent * 10 + (text[i] - '0');
      // Stopping inside the loop keeps `exponent` from overflowing on a long run of digits.
      if (exponent > 324) return {};
    }
    // An exponent letter without digits refuses the whole text: `1E` is not read as 1.
    if (exponentDigits == 0) return {};
    if (negative) exponent = -exponent;
  }
  // The point is folded into the exponent: `1.50D3` has digits 150 and scale 3 - 2 = 1, so strtold
  // gets `150e1`. It is always given an `e`, since it does not know `D`.
  int scale = exponent - fractionDigits;
  if (scale < -306 || scale > 306) return {};
  std::string written = sign + digits + "e" + std::to_string(scale);
  return {true, std::strtold(written.c_str(), nullptr), std::abs(scale) <= 27};
}

Expected byTheRules(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  // Only blanks may precede the `&`; `-&H10` goes to `decimal`, finds no digits and is refused.
  if (i < text.size() && text[i] == '&') return radix(text, i + 1);
  return decimal(text, i);
}

std::string described(std::string_view text, long double got, long double wanted) {
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, ": got %.21Lg, the rules give %.21Lg", got, wanted);
  return "\"" + std::string(text) + "\"" + numbers;
}

void checkSelection(long double value) {
  console::ErrorState errors;
  std::int16_t selection = console::roundToSelection(value, errors);
  long double nearest = std::nearbyintl(value);  // halves to even in the default mode
  // The range is tested after rounding: 32767.5 becomes 32768 and must fault, while -32768.5
  // becomes -32768 and fits.
  if (nearest >= -32768.0L && nearest <= 32767.0L) {
    FUZZ_CHECK(errors.pendingFault() == 0 && selection == static_cast<std::int16_t>(nearest),
               described("selection", selection, nearest));
  } else {
    FUZZ_CHECK(errors.pendingFault() == console::err::numberOutOfRange && selection == 0,
               described("out of range", selection, nearest));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 300));
  console::ConvertedNumber got = console::convertNumber(text);
  Expected wanted = byTheRules(text);
  FUZZ_CHECK(got.isNumber == wanted.isNumber, "\"" + std::string(text) + "\": a number or not");
  if (wanted.exact) {
    FUZZ_CHECK(got.value == wanted.value, described(text, got.value, wanted.value));
  } else {
    long double error = std::fabs(got.value - wanted.value);
    // The tolerance is relative, so a wanted 0, as from `0E300`, still demands exactly 0.
    FUZZ_CHECK(error <= std::fabs(wanted.value) * 1e-17L, described(text, got.value, wanted.value));
  }
  // Refused text comes here too, with the value 0.
  checkSelection(got.value);
  return 0;
}
