#include "console/text_screen.h"

#include <gtest/gtest.h>

TEST(TextScreen, StartsAtTopLeftInLightGrey) {
  console::TextScreen screen;
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.attribute(), 7);
}
