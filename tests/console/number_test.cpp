/*
 * Exercises the two steps that turn typed text into a 16-bit selection: convertNumber reads a
 * number from the front of the text, and roundToSelection makes an integer of the value. Text
 * without an acceptable number must give value 0 with isNumber false; a value out of range must
 * give 0 and leave a fault in the ErrorState. Each step has one parameterised test fed by tables
 * of cases, and separate tests cover very large scales and a fault that is already pending.
 */
#include "console/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "console/runtime_error.h"

namespace {

using console::convertNumber;
using console::roundToSelection;

struct ConversionCase {
  std::string text;
  long double value;
  bool isNumber;
};

// GoogleTest finds this overload through the argument's namespace; without it a failing case would
// be printed as raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class NumberConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(NumberConversion, ReadsTheLeadingNumber) {
  const ConversionCase& c = GetParam();
  console::ConvertedNumber got = convertNumber(c.text);
  // The comparison is exact, so "0.1" must give the very value of the literal 0.1L. The flag is
  // checked as well because 0 alone would not tell "abc" from a typed zero.
  EXPECT_EQ(got.value, c.value) << "text: \"" << c.text << "\"";
  EXPECT_EQ(got.isNumber, c.isNumber) << "text: \"" << c.text << "\"";
}

// An exponent letter without digits spoils the whole text: "5E" gives no number, not 5. A blank
// after the sign is not skipped, a sign may not stand before '&', and "&8" fails because a bare
// '&' means octal.
INSTANTIATE_TEST_SUITE_P(
    NoNumber, NumberConversion,
    testing::Values(ConversionCase{"", 0, false}, ConversionCase{"   ", 0, false},
                    ConversionCase{"abc", 0, false}, ConversionCase{"+", 0, false},
                    ConversionCase{".", 0, false}, ConversionCase{"E5", 0, false},
                    ConversionCase{"5E", 0, false}, ConversionCase{"5E+", 0, false},
                    ConversionCase{"5Dx", 0, false}, ConversionCase{"- 5", 0, false},
                    ConversionCase{"&H", 0, false}, ConversionCase{"&", 0, false},
                    ConversionCase{"&8", 0, false}, ConversionCase{"&HG", 0, false},
                    ConversionCase{"-&H1", 0, false}));

// Leading blanks, tabs and line feeds are skipped, and reading stops at the first character that
// cannot continue the number. D works as an exponent letter like E, so "700d-2" is 700 / 100 = 7.
INSTANTIATE_TEST_SUITE_P(
    Seven, NumberConversion,
    testing::Values(ConversionCase{"  7", 7, true}, ConversionCase{"\t\n 7", 7, true},
                    ConversionCase{"7abc", 7, true}, ConversionCase{"7,3", 7, true},
                    ConversionCase{"07", 7, true}, ConversionCase{"+7", 7, true},
                    ConversionCase{"7.", 7, true}, ConversionCase{"0.7E1", 7, true},
                    ConversionCase{"70E-1", 7, true}, ConversionCase{"700d-2", 7, true},
                    ConversionCase{"7F", 7, true}));

// The scale is the exponent less the digits after the point, and it may run from -306 to 306.
// "0.1E-306" has scale -306 - 1 = -307 and is refused. "1000E-309" is refused too, although its
// value is 1E-306, because the scale is judged without regard to the mantissa.
INSTANTIATE_TEST_SUITE_P(
    Decimal, NumberConversion,
    testing::Values(ConversionCase{"1 2", 1, true}, ConversionCase{"1,000", 1, true},
                    ConversionCase{"-1.5", -1.5L, true}, ConversionCase{".5", 0.5L, true},
                    ConversionCase{"-.25", -0.25L, true}, ConversionCase{"0.1", 0.1L, true},
                    ConversionCase{"5E-2", 0.05L, true}, ConversionCase{"0.003", 0.003L, true},
                    ConversionCase{"1e+2", 100, true},
                    ConversionCase{"1E0000000000005", 1e5L, true},
                    ConversionCase{"40000", 40000, true},
                    // Negative scales divide, so short fractions are correctly rounded.
                    // 18 mantissa digits are exact in extended precision; 19 are refused,
                    // leading zeros included.
                    ConversionCase{"123456789012345678", 123456789012345678.0L, true},
                    ConversionCase{"-12345678901234567.8", -12345678901234567.8L, true},
                    ConversionCase{"1234567890123456789", 0, false},
                    ConversionCase{"0000000000000000001", 0, false},
                    ConversionCase{"123456789.0123456789", 0, false},
                    // The exponent limit, then the scale limit.
                    ConversionCase{"1E324", 0, false}, ConversionCase{"1E325", 0, false},
                    ConversionCase{"1E-324", 0, false}, ConversionCase{"1E307", 0, false},
                    ConversionCase{"1E-307", 0, false}, ConversionCase{"0.1E-306", 0, false},
                    ConversionCase{"1000E-309", 0, false},
                    ConversionCase{"1E99999999999999999999", 0, false}));

// The digits form a 16-bit pattern that is read as signed: &HFFFF is 65535 - 65536 = -1. A larger
// pattern such as &H10000 is no number rather than being cut to 16 bits. Unlike in decimal
// mantissas, leading zeros do not count towards the limit. "&B102" stops at the 2 and gives binary
// 10, which is 2.
INSTANTIATE_TEST_SUITE_P(
    Radix, NumberConversion,
    testing::Values(ConversionCase{"&HFFFF", -1, true}, ConversionCase{"&H7FFF", 32767, true},
                    ConversionCase{"&H8000", -32768, true}, ConversionCase{"&h1f", 31, true},
                    ConversionCase{"&17", 15, true}, ConversionCase{"&O17", 15, true},
                    ConversionCase{"&q17", 15, true}, ConversionCase{"&B101", 5, true},
                    ConversionCase{"&B102", 2, true}, ConversionCase{"  &H0000000000A", 10, true},
                    ConversionCase{"&177777", -1, true}, ConversionCase{"&H10000", 0, false},
                    ConversionCase{"&200000", 0, false}, ConversionCase{"& 7", 0, false}));

TEST(NumberConversion, LargeScalesStayFiniteInExtendedPrecision) {
  struct Case {
    const char* text;
    long double value;
  };
  // Beyond what a double holds, so a double anywhere on the way would overflow.
  const Case cases[] = {{"1E306", 1e306L},
                        {"100E305", 1e307L},
                        {"999999999999999999E306", 999999999999999999e306L},
                        {"1E-306", 1e-306L},
                        {"123456789012345678E-306", 123456789012345678e-306L}};
  for (const Case& c : cases) {
    console::ConvertedNumber got = convertNumber(c.text);
    ASSERT_TRUE(got.isNumber) << c.text;
    ASSERT_TRUE(std::isfinite(got.value)) << c.text;
    // Scaling may round, so a small relative error is allowed here instead of an exact match. A
    // ratio suits values that run from 1E-306 to about 1E324.
    EXPECT_LT(std::fabs(got.value / c.value - 1.0L), 1e-17L) << c.text;
  }
}

struct SelectionCase {
  long double value;
  int selection;  // the rounded value, or 0 when the store faults
  bool faults;
};

// The narrowed value is for messages only and prints with six digits, so -32768.5 and
// -32768.5000001 look alike there.
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << static_cast<double>(c.value); }

class SelectionRounding : public testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionRounding, RoundsHalvesToEvenAndFaultsOutOfRange) {
  const SelectionCase& c = GetParam();
  // A fresh state for each case, since a fault left by an earlier one would hide the result of
  // this one.
  console::ErrorState errors;
  EXPECT_EQ(roundToSelection(c.value, errors), c.selection) << static_cast<double>(c.value);
  EXPECT_EQ(errors.pendingFault(), c.faults ? console::err::numberOutOfRange : 0)
      << static_cast<double>(c.value);
}

constexpr long double infinity = std::numeric_limits<long double>::infinity();

// The range is checked on the rounded value. -32768.5 is a tie that goes to the even -32768 and so
// still fits, while 2.5000000001 is no tie and goes up to 3.
INSTANTIATE_TEST_SUITE_P(
    InRange, SelectionRounding,
    testing::Values(SelectionCase{0.5L, 0, false}, SelectionCase{1.5L, 2, false},
                    SelectionCase{2.5L, 2, false}, SelectionCase{3.5L, 4, false},
                    SelectionCase{-0.5L, 0, false}, SelectionCase{-1.5L, -2, false},
                    SelectionCase{-2.5L, -2, false}, SelectionCase{0.4L, 0, false},
                    SelectionCase{-0.4L, 0, false}, SelectionCase{2.5000000001L, 3, false},
                    SelectionCase{17, 17, false}, SelectionCase{32767, 32767, false},
                    SelectionCase{32767.4L, 32767, false}, SelectionCase{-32768, -32768, false},
                    SelectionCase{-32768.5L, -32768, false}));

// 32767.5 ties to the even 32768, one too many, and -32768.5000001 is just past the tie and
// becomes -32769. Infinity and NaN have to be caught before any conversion, because casting them
// to an integer is undefined in C++.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, SelectionRounding,
    testing::Values(SelectionCase{32767.5L, 0, true}, SelectionCase{32768, 0, true},
                    SelectionCase{40000, 0, true}, SelectionCase{-32769, 0, true},
                    SelectionCase{-32768.5000001L, 0, true}, SelectionCase{1e300L, 0, true},
                    SelectionCase{-infinity, 0, true},
                    SelectionCase{std::numeric_limits<long double>::quiet_NaN(), 0, true}));

// The out-of-range value still yields 0, but its own fault must not replace the one recorded
// first. The call returns normally; it does not raise the pending fault.
TEST(SelectionRounding, KeepsAnEarlierPendingFault) {
  console::ErrorState errors;
  errors.recordFault(console::err::divisionByZero);
  EXPECT_EQ(roundToSelection(40000, errors), 0);
  EXPECT_EQ(errors.pendingFault(), console::err::divisionByZero);
}

}  // namespace
