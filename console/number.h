#pragma once
// Reading numbers typed by the user or built into the program, and turning a typed value
// into a 16-bit selection.

#include <cstdint>
#include <string_view>

#include "console/runtime_error.h"

namespace console {

struct ConvertedNumber {
  long double value;
  bool isNumber;  // false when the text held no number by the rules below; value is then 0
};

// Reads a number from the start of text; whatever follows it is ignored.
// - Blanks (space, tab, line feed) before it are skipped.
// - "&H", "&O", "&Q", "&B" give base 16, 8, 8, 2; a bare "&" gives base 8, and the character
//   after it is read as the first digit. Digits accumulate as an unsigned 16-bit value that
//   is then taken as signed (&HFFFF is -1). No digit, or a value past 65535: not a number.
// - Otherwise a decimal number: optional sign, digits, optional point and fraction, optional
//   exponent (E or D, optional sign, digits). Not a number when there is no mantissa digit,
//   more than 18 mantissa digits, an exponent past 324 or without digits, or a scale
//   (exponent less fraction digits) outside -306..306.
// The value is computed in extended precision.
ConvertedNumber convertNumber(std::string_view text);

// Rounds to the nearest integer, halves to even. Outside -32768..32767 the store faults:
// pending fault 6 is recorded in `errors` and 0 comes back. The caller runs pollBreak() next.
std::int16_t roundToSelection(long double value, ErrorState& errors);

}  // namespace console
