#include "terminal/erase_count.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define HANDBOOK_AVX2 1
#endif

namespace tty {

namespace {

using console::Cell;
using console::TextScreen;

constexpr int kRows = TextScreen::rows;
constexpr int kColumns = TextScreen::columns;
static_assert(sizeof(Cell) == 2, "cells are compared as 16-bit lanes");

std::int16_t lane(Cell cell) {
  std::int16_t value = 0;
  std::memcpy(&value, &cell, sizeof cell);
  return value;
}

#if defined(__SSE2__)
// A cell counts +1 where it is not blank, -1 where it differs from the one shown: with a
// true comparison -1 in every bit of its lane, (want == blank) - (want == shown).
EraseCount countSse2(const Cell* wanted, const Cell* shown, Cell blank, bool repeat) {
  static_assert(kColumns % 8 == 0);
  const __m128i blanks = _mm_set1_epi16(lane(blank));
  __m128i counts = _mm_setzero_si128();
  __m128i highCounts = _mm_setzero_si128();
  auto load = [](const Cell* cells) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
  };
  // Eight cells; `repeated` marks those that go out as part of a repeat, which cost nothing.
  auto add = [&](__m128i want, __m128i have, __m128i repeated) {
    const __m128i count = _mm_andnot_si128(
        repeated, _mm_sub_epi16(_mm_cmpeq_epi16(want, blanks), _mm_cmpeq_epi16(want, have)));
    counts = _mm_add_epi16(counts, count);
    // -1 where the code, the low byte, is 128 or more.
    const __m128i high = _mm_srai_epi16(_mm_slli_epi16(want, 8), 15);
    highCounts = _mm_add_epi16(highCounts, _mm_and_si128(high, count));
  };
  for (int row = 0; row < kRows; ++row, wanted += kColumns, shown += kColumns) {
    if (repeat) {
      // A cell equal to the one before it in the row; the row's first has none before it.
      const __m128i start = load(wanted);
      add(start, load(shown),
          _mm_and_si128(_mm_cmpeq_epi16(start, _mm_slli_si128(start, 2)),
                        _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0)));
#pragma GCC unroll 10
      for (int column = 8; column < kColumns; column += 8) {
        const __m128i want = load(wanted + column);
        add(want, load(shown + column), _mm_cmpeq_epi16(want, load(wanted + column - 1)));
      }
    } else {
#pragma GCC unroll 10
      for (int column = 0; column < kColumns; column += 8) {
        add(load(wanted + column), load(shown + column), _mm_setzero_si128());
      }
    }
  }
  std::int16_t countLanes[8];
  std::int16_t highLanes[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(countLanes), counts);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(highLanes), highCounts);
  EraseCount sum;
  for (int i = 0; i < 8; ++i) {
    sum.cells += countLanes[i];
    sum.high += highLanes[i];
  }
  return sum;
}
#endif

#if defined(HANDBOOK_AVX2)
// As countSse2, sixteen cells at a time (a lane holds at most 25 * 5 counts). Plain helpers,
// not lambdas: a lambda would not take the function's target.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load16(const Cell* cells) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void add16(__m256i want, __m256i have,
                                                             __m256i repeated, __m256i blanks,
                                                             __m256i& counts,
                                                             __m256i& highCounts) {
  const __m256i count = _mm256_andnot_si256(
      repeated, _mm256_sub_epi16(_mm256_cmpeq_epi16(want, blanks), _mm256_cmpeq_epi16(want, have)));
  counts = _mm256_add_epi16(counts, count);
  const __m256i high = _mm256_srai_epi16(_mm256_slli_epi16(want, 8), 15);
  highCounts = _mm256_add_epi16(highCounts, _mm256_and_si256(high, count));
}

[[gnu::target("avx2")]] EraseCount countAvx2(const Cell* wanted, const Cell* shown, Cell blank,
                                              bool repeat) {
  static_assert(kColumns % 16 == 0);
  const __m256i blanks = _mm256_set1_epi16(lane(blank));
  __m256i counts = _mm256_setzero_si256();
  __m256i highCounts = _mm256_setzero_si256();
  for (int row = 0; row < kRows; ++row, wanted += kColumns, shown += kColumns) {
    if (repeat) {
      // The row's first sixteen moved up one cell, 0 coming in: the halves are shifted
      // apart, so the low half's last cell is brought into the high half's first.
      const __m256i start = load16(wanted);
      const __m256i lowUp = _mm256_permute2x128_si256(start, start, 0x08);
      const __m256i before = _mm256_alignr_epi8(start, lowUp, 14);
      const __m256i notFirst = _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                -1, -1, -1, 0);
      add16(start, load16(shown), _mm256_and_si256(_mm256_cmpeq_epi16(start, before), notFirst),
            blanks, counts, highCounts);
#pragma GCC unroll 5
      for (int column = 16; column < kColumns; column += 16) {
        const __m256i want = load16(wanted + column);
        add16(want, load16(shown + column), _mm256_cmpeq_epi16(want, load16(wanted + column - 1)),
              blanks, counts, highCounts);
      }
    } else {
#pragma GCC unroll 5
      for (int column = 0; column < kColumns; column += 16) {
        add16(load16(wanted + column), load16(shown + column), _mm256_setzero_si256(), blanks,
              counts, highCounts);
      }
    }
  }
  // The sixteen lanes added up in pairs, as 32-bit sums, then within each half: counts in
  // 0, 1, 4 and 5, the high counts in 2, 3, 6 and 7.
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i both = _mm256_hadd_epi32(_mm256_madd_epi16(counts, ones),
                                         _mm256_madd_epi16(highCounts, ones));
  std::int32_t sums[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums), both);
  return {sums[0] + sums[1] + sums[4] + sums[5], sums[2] + sums[3] + sums[6] + sums[7]};
}
#endif

#if defined(HANDBOOK_AVX2)
// AVX2 in the processor, with the system saving the wide registers (OSXSAVE and the SSE and
// AVX state in XCR0). Asked of CPUID here rather than by __builtin_cpu_supports, whose table
// libgcc fills in from a constructor: a page of zeroed data written at every start, in each
// of many sessions, for one question asked once.
bool hasAvx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  if ((low & 0x6) != 0x6) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  return (b & bit_AVX2) != 0;
}
#endif

}  // namespace

EraseCount eraseCountPlain(const Cell* wanted, const Cell* shown, Cell blank, bool repeat) {
  EraseCount sum;
  for (int row = 0; row < kRows; ++row, wanted += kColumns, shown += kColumns) {
    for (int column = 0; column < kColumns; ++column) {
      const Cell want = wanted[column];
      if (repeat && column > 0 && want == wanted[column - 1]) continue;
      const int count = (want != blank ? 1 : 0) - (want != shown[column] ? 1 : 0);
      sum.cells += count;
      if (want.code >= 0x80) sum.high += count;
    }
  }
  return sum;
}

EraseCounter eraseCounterSse2() {
#if defined(__SSE2__)
  return countSse2;
#else
  return nullptr;
#endif
}

EraseCounter eraseCounterAvx2() {
#if defined(HANDBOOK_AVX2)
  if (hasAvx2()) return countAvx2;
#endif
  return nullptr;
}

EraseCounter eraseCounter() {
  if (EraseCounter wide = eraseCounterAvx2()) return wide;
  if (EraseCounter narrow = eraseCounterSse2()) return narrow;
  return eraseCountPlain;
}

}  // namespace tty
