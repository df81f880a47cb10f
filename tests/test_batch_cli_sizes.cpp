// SPDX-License-Identifier: GPL-3.0-or-later
// The size rules of velmora-batch: the window's percentage and the fit inside a box.
#include <gtest/gtest.h>

#include "picture/errors.h"
#include "engine/size_rule.h"
#include "tests/support/test_support.h"

namespace velmora::engine {

void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }

namespace {

TEST(BatchSizes, PercentTruncatesLikeTheWindow) {
  struct Case {
    int32_t w, h, percent;
    Size expected;
  } cases[] = {
      {333, 201, 150, {499, 301}},
      {640, 480, 33, {211, 158}},
      {640, 480, 0, {0, 0}},
      {1, 1, 99, {0, 0}},
      {0, 0, 100, {0, 0}},
      {2147483, 10, 1000, {21474830, 100}},  // 2147483000 still fits 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_of(c.w, c.h, c.percent), c.expected) << c.w << "x" << c.h << "@" << c.percent;
  }
}

TEST(BatchSizes, PercentOverflowRaisesTheWindowsError) {
  // Width first: an overflowing width raises before the height is looked at.
  EXPECT_THROW(percent_of(2147484, 1, 1000), EIntOverflow);
  EXPECT_THROW(percent_of(10, 2147484, 1000), EIntOverflow);
  EXPECT_TRUE(test::throws_with_message<EIntOverflow>([] { percent_of(2147483647, 1, 2); },
                                                     "Arithmetic overflow"));
}

TEST(BatchSizes, FitKeepsProportionsInsideTheBox) {
  struct Case {
    int32_t w, h, box_w, box_h;
    bool shrink_only;
    Size expected;
  } cases[] = {
      {4000, 3000, 800, 600, false, {800, 600}},    // same proportions: the whole box
      {3000, 4000, 800, 600, false, {450, 600}},    // portrait: height-limited
      {4000, 1000, 800, 600, false, {800, 200}},    // wide: width-limited
      {1000, 667, 100, 100, false, {100, 67}},      // 66.7 rounds up
      {1000, 665, 100, 100, false, {100, 67}},      // 66.5 rounds up
      {1000, 664, 100, 100, false, {100, 66}},      // 66.4 rounds down
      {667, 1000, 100, 100, false, {67, 100}},
      {100000, 1, 800, 600, false, {800, 1}},       // never below one pixel
      {1, 100000, 800, 600, false, {1, 600}},
      {200, 100, 800, 600, false, {800, 400}},      // enlarged without --shrink-only
      {200, 100, 800, 600, true, {200, 100}},       // kept with it
      {800, 600, 800, 600, true, {800, 600}},       // fits exactly
      {801, 600, 800, 600, true, {800, 599}},       // one pixel too wide: shrunk (599.25)
      {0, 0, 800, 600, false, {0, 0}},              // an empty picture stays empty
      {0, 50, 800, 600, true, {0, 0}},
      {2147483647, 2147483647, 1000000, 999999, false, {999999, 999999}},
      {2147483647, 1, 1000000, 1000000, false, {1000000, 1}},
  };
  for (const Case& c : cases) {
    Size got = fit_inside(c.w, c.h, c.box_w, c.box_h, c.shrink_only);
    EXPECT_EQ(got, c.expected) << c.w << "x" << c.h << " in " << c.box_w << "x" << c.box_h
                               << (c.shrink_only ? " shrink-only" : "") << ": " << got.width
                               << "x" << got.height;
  }
}

}  // namespace
}  // namespace velmora::engine
