#include "terminal/erase_count.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using console::Cell;
using console::TextScreen;
using Grid = std::array<Cell, TextScreen::rows * TextScreen::columns>;

constexpr Cell kBlank{' ', 0x30};

Grid filled(Cell cell) {
  Grid grid;
  grid.fill(cell);
  return grid;
}

// Screens that reach every rule: runs that cross a row's end, blanks in another colour,
// codes of 128 and more with and without blink, cells equal to what is shown.
struct Case {
  std::string name;
  std::function<void(Grid& wanted, Grid& shown)> make;
};

std::vector<Case> cases() {
  return {
      {"all blank, shown blank", [](Grid& w, Grid& s) { w = s = filled(kBlank); }},
      {"all blank, shown lines",
       [](Grid& w, Grid& s) { w = filled(kBlank), s = filled(Cell{0xCD, 0x30}); }},
      {"lines everywhere, shown blank",
       [](Grid& w, Grid& s) { w = filled(Cell{0xCD, 0x30}), s = filled(kBlank); }},
      {"blanks in another colour",
       [](Grid& w, Grid& s) { w = filled(Cell{' ', 0x07}), s = filled(kBlank); }},
      {"high codes under blink",
       [](Grid& w, Grid& s) {
         w = filled(kBlank), s = filled(kBlank);
         for (std::size_t i = 0; i < w.size(); i += 3) w[i] = Cell{0xB0, 0xB4};
         for (std::size_t i = 1; i < w.size(); i += 7) w[i] = Cell{'x', 0x8F};
       }},
      {"a run across each row's end",
       [](Grid& w, Grid& s) {
         w = filled(Cell{'a', 0x30}), s = filled(kBlank);
         for (int row = 0; row < TextScreen::rows; ++row) {
           w[static_cast<std::size_t>(row * TextScreen::columns)] = Cell{'b', 0x30};
         }
       }},
      {"the same screen", [](Grid& w, Grid& s) {
         w = filled(kBlank);
         for (std::size_t i = 0; i < w.size(); ++i) {
           w[i] = Cell{static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i / 80)};
         }
         s = w;
       }}};
}

// Few codes and colours, so that equal neighbours, blanks and cells as shown are common.
void randomGrids(std::mt19937& random, Grid& wanted, Grid& shown) {
  const std::uint8_t codes[] = {' ', ' ', 0, 'A', 'A', 0xCD, 0xCD, 0xBA, 0xFF, 0xDB};
  const std::uint8_t attributes[] = {0x30, 0x30, 0x07, 0xB0, 0};
  auto cell = [&] {
    return Cell{codes[random() % std::size(codes)], attributes[random() % std::size(attributes)]};
  };
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    wanted[i] = random() % 3 == 0 && i > 0 ? wanted[i - 1] : cell();
    shown[i] = random() % 2 == 0 ? wanted[i] : cell();
  }
}

// Every form this build and processor have gives the count cell by cell gives.
TEST(EraseCount, EveryFormCountsAsCellByCell) {
  std::vector<std::pair<std::string, tty::EraseCounter>> forms = {{"chosen", tty::eraseCounter()}};
  if (tty::EraseCounter sse2 = tty::eraseCounterSse2()) forms.emplace_back("sse2", sse2);
  if (tty::EraseCounter avx2 = tty::eraseCounterAvx2()) forms.emplace_back("avx2", avx2);
  auto check = [&](const std::string& name, const Grid& wanted, const Grid& shown) {
    for (bool repeat : {false, true}) {
      const tty::EraseCount expected =
          tty::eraseCountPlain(wanted.data(), shown.data(), kBlank, repeat);
      for (const auto& [form, count] : forms) {
        const tty::EraseCount got = count(wanted.data(), shown.data(), kBlank, repeat);
        EXPECT_EQ(got.cells, expected.cells) << name << ", " << form << ", repeat " << repeat;
        EXPECT_EQ(got.high, expected.high) << name << ", " << form << ", repeat " << repeat;
      }
    }
  };
  Grid wanted;
  Grid shown;
  for (const Case& one : cases()) {
    one.make(wanted, shown);
    check(one.name, wanted, shown);
  }
  std::mt19937 random(19);
  for (int i = 0; i < 200; ++i) {
    randomGrids(random, wanted, shown);
    check("random " + std::to_string(i), wanted, shown);
  }
}

// The count as defined, on a screen small enough to count by hand: one row of lines over
// blanks, shown as blanks.
TEST(EraseCount, CountsPaintingAfterAnEraseLessPaintingInPlace) {
  Grid wanted = filled(kBlank);
  Grid shown = filled(kBlank);
  for (std::size_t column = 0; column < 10; ++column) wanted[column] = Cell{0xCD, 0x30};
  shown[10] = Cell{'x', 0x30};  // becomes blank: painted in place, not after the erase
  // Without repeat the ten lines count 1 - 1 each; the blank once 'x', 0 - 1.
  EXPECT_EQ(tty::eraseCountPlain(wanted.data(), shown.data(), kBlank, false),
            (tty::EraseCount{-1, 0}));
  // With repeat the lines but the first go out as a repeat either way, and so would a
  // blank after a blank.
  EXPECT_EQ(tty::eraseCountPlain(wanted.data(), shown.data(), kBlank, true),
            (tty::EraseCount{-1, 0}));
  shown[0] = Cell{0xCD, 0x30};  // the first line already there: kept as things stand
  EXPECT_EQ(tty::eraseCountPlain(wanted.data(), shown.data(), kBlank, true),
            (tty::EraseCount{0, 1}));
}

#if defined(__x86_64__)
// The wide form is offered exactly where the system says the processor and it both have AVX2.
TEST(EraseCount, WideFormWhereTheSystemListsAvx2) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  if (!cpuinfo) GTEST_SKIP() << "no /proc/cpuinfo";
  std::string line;
  bool listed = false;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    listed = (line + " ").find(" avx2 ") != std::string::npos;
    break;
  }
  EXPECT_EQ(tty::eraseCounterAvx2() != nullptr, listed);
}
#endif

}  // namespace
