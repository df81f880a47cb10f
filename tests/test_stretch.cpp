// SPDX-License-Identifier: GPL-3.0-or-later
// The stretch: exact copies at equal size, area averaging at other sizes (checked against an
// independent coverage computation, on every kernel this processor can run), the premultiplied
// alpha path that picks pixels, and sizes that cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "picture/errors.h"
#include "picture/stretch.h"
#include "picture/stretch_separable.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

void PrintTo(const Rgb& c, std::ostream* os) { *os << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

Rgb pixel(const Raster& img, int x, int y) {
  const uint8_t* p = img.row(y) + size_t(x) * size_t(img.channels());
  return {p[0], p[1], p[2]};
}

Raster rgb_image(int w, int h, const std::vector<Rgb>& pixels) {
  Bytes data;
  for (const Rgb& c : pixels) data.insert(data.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)});
  return test::image_from(w, h, PixelFormat::kRgb24, data);
}

Raster photo(int w, int h, int channels, uint32_t seed = 1) {
  test::RawPixels raw = test::photo_like(w, h, channels, seed);
  return test::image_from(w, h, channels == 4 ? PixelFormat::kRgba32 : PixelFormat::kRgb24,
                          raw.data);
}

void set_alpha(Raster& img, uint8_t alpha) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) img.row(y)[size_t(x) * 4 + 3] = alpha;
}

void expect_plain_result(const Raster& r, int w, int h) {
  EXPECT_EQ(r.width, w);
  EXPECT_EQ(r.height, h);
  EXPECT_EQ(r.format, PixelFormat::kRgb24);
  EXPECT_EQ(r.bits_per_pixel, 24);
  EXPECT_TRUE(r.mask.empty());
  EXPECT_FALSE(r.transparency.masked);
  EXPECT_FALSE(r.transparency.transparent);
  EXPECT_EQ(r.pixels.size(), size_t(w) * size_t(h) * 3);
}

TEST(Stretch, EqualSizeIsAnExactCopyOfTheColours) {
  struct Case {
    const char* name;
    int channels;
    int alpha;  // -1: the photo's own alpha is replaced by nothing (24-bit)
  } cases[] = {
      {"24-bit", 3, -1},
      {"32-bit, all opaque", 4, 255},
      {"32-bit, alpha bytes all 0 (as many 32-bit BMP files)", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster src = photo(37, 19, c.channels);
    if (c.alpha >= 0) set_alpha(src, uint8_t(c.alpha));
    Raster r = stretch_draw(src, 37, 19);
    expect_plain_result(r, 37, 19);
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 37; ++x) ASSERT_EQ(pixel(r, x, y), pixel(src, x, y)) << x << "," << y;
  }
}

TEST(Stretch, ShrinkingAveragesAndRoundsToNearest) {
  struct Case {
    const char* name;
    int w, h;
    std::vector<Rgb> src;
    int dw, dh;
    std::vector<Rgb> expected;
  } cases[] = {
      {"2x2 to 1x1: the mean, not one of the four",
       2, 2, {{10, 20, 30}, {50, 60, 70}, {90, 100, 110}, {130, 140, 151}},
       1, 1, {{70, 80, 90}}},
      {"quarter values round to nearest", 2, 2, {{1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {2, 1, 3}},
       1, 1, {{1, 2, 1}}},
      {"a half rounds up", 2, 1, {{0, 255, 7}, {1, 0, 8}}, 1, 1, {{1, 128, 8}}},
      {"3 to 2: the middle pixel is shared half and half", 3, 1,
       {{0, 0, 0}, {90, 90, 90}, {180, 180, 180}}, 2, 1, {{30, 30, 30}, {150, 150, 150}}},
      {"columns, then rows", 2, 4,
       {{0, 0, 0}, {8, 8, 8}, {16, 16, 16}, {24, 24, 24},
        {32, 32, 32}, {40, 40, 40}, {48, 48, 48}, {56, 56, 56}},
       1, 2, {{12, 12, 12}, {44, 44, 44}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster r = stretch_draw(rgb_image(c.w, c.h, c.src), c.dw, c.dh);
    expect_plain_result(r, c.dw, c.dh);
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) EXPECT_EQ(pixel(r, x, y), c.expected[size_t(y * c.dw + x)]);
  }
}

TEST(Stretch, SqueezesOnlyTheAxisThatChanges) {
  // 100 x 50 to 50 x 50: red follows x, green follows y. Each result pixel is the mean of the two
  // source pixels beside each other; the rows are untouched.
  std::vector<Rgb> src;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) src.push_back({2 * x, 5 * y, (x * 7 + y * 3) % 256});
  Raster img = rgb_image(100, 50, src);
  Raster r = stretch_draw(img, 50, 50);
  expect_plain_result(r, 50, 50);
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 50; ++x) {
      Rgb a = src[size_t(y * 100 + 2 * x)], b = src[size_t(y * 100 + 2 * x + 1)];
      Rgb expected{(a.r + b.r + 1) / 2, 5 * y, (a.b + b.b + 1) / 2};
      ASSERT_EQ(pixel(r, x, y), expected) << x << "," << y;
    }
  }
}

TEST(Stretch, EnlargingCopiesAndBlendsOnlyAtBoundaries) {
  const Rgb a{10, 200, 30}, b{250, 0, 131};
  struct Case {
    const char* name;
    int dw;
    std::vector<Rgb> expected;
  } cases[] = {
      {"2 to 4: each pixel doubled", 4, {a, a, b, b}},
      {"2 to 3: the middle pixel lies half on each", 3, {a, {130, 100, 81}, b}},
      {"2 to 5: a blend at the boundary only", 5, {a, a, {130, 100, 81}, b, b}},
  };
  Raster src = rgb_image(2, 1, {a, b});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster r = stretch_draw(src, c.dw, 2);
    expect_plain_result(r, c.dw, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < c.dw; ++x) EXPECT_EQ(pixel(r, x, y), c.expected[size_t(x)]) << x << "," << y;
  }
}

// The mean of the source area behind each destination pixel, in floating point.
Rgb coverage_mean(const Raster& src, int dw, int dh, int x, int y) {
  auto span = [](int n, int m, int d, int* first, std::vector<double>* w) {
    double lo = double(d) * n / m, hi = double(d + 1) * n / m;
    *first = int(std::floor(lo));
    w->clear();
    for (int s = *first; s < int(std::ceil(hi)); ++s)
      w->push_back((std::min<double>(s + 1, hi) - std::max<double>(s, lo)) / (hi - lo));
  };
  int x0, y0;
  std::vector<double> wx, wy;
  span(src.width, dw, x, &x0, &wx);
  span(src.height, dh, y, &y0, &wy);
  double v[3] = {0, 0, 0};
  for (size_t j = 0; j < wy.size(); ++j)
    for (size_t i = 0; i < wx.size(); ++i)
      for (int c = 0; c < 3; ++c)
        v[c] += wy[j] * wx[i] * src.row(y0 + int(j))[size_t(x0 + int(i)) * size_t(src.channels()) + size_t(c)];
  return {int(std::lround(v[0])), int(std::lround(v[1])), int(std::lround(v[2]))};
}

TEST(Stretch, EveryKernelMatchesTheCoverageMeanAtManySizes) {
  // Widths below and above 16 and 32 bytes a row (the vector kernels' steps, and the tails the
  // plain kernel finishes), odd ratios, shrinking on one axis while enlarging on the other, more
  // than 256 source rows behind a destination row, and a 32-bit source without alpha in use. Fixed-point weights may differ from the exact mean by
  // one step where it lies at a half; every kernel gives the plain kernel's bytes exactly, so
  // the result does not depend on the processor.
  struct Case {
    int sw, sh, channels, dw, dh;
  } cases[] = {
      {3, 2, 3, 7, 5},   {64, 48, 3, 17, 13}, {33, 41, 3, 50, 9}, {50, 9, 3, 33, 41},
      {29, 31, 4, 11, 47}, {200, 3, 3, 7, 1},  {1, 200, 3, 1, 7},  {7, 5, 4, 64, 3},
      {45, 20, 3, 45, 7}, {43, 6, 4, 90, 6},   {40, 600, 3, 5, 2},
  };
  const auto kernels = stretch::runnable_kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(kernels.front()->name, "plain");
  for (const stretch::Kernel* kernel : kernels) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << kernel->name << ": " << c.sw << "x" << c.sh << "x"
                                      << c.channels << " to " << c.dw << "x" << c.dh);
      Raster src = photo(c.sw, c.sh, c.channels, uint32_t(c.sw * 31 + c.dh));
      if (c.channels == 4) set_alpha(src, 255);
      Raster r = stretch::stretch_draw_using(*kernel, src, c.dw, c.dh);
      expect_plain_result(r, c.dw, c.dh);
      int worst = 0;
      for (int y = 0; y < c.dh; ++y) {
        for (int x = 0; x < c.dw; ++x) {
          Rgb e = coverage_mean(src, c.dw, c.dh, x, y), got = pixel(r, x, y);
          worst = std::max({worst, std::abs(e.r - got.r), std::abs(e.g - got.g), std::abs(e.b - got.b)});
        }
      }
      EXPECT_LE(worst, 1);
      Raster plain = stretch::stretch_draw_using(stretch::kPlainKernel, src, c.dw, c.dh);
      EXPECT_EQ(Bytes(r.pixels.data(), r.pixels.data() + r.pixels.size()),
                Bytes(plain.pixels.data(), plain.pixels.data() + plain.pixels.size()));
    }
  }
}

TEST(Stretch, AUniformPictureStaysExactlyUniform) {
  // The weights of every destination pixel add up to exactly one, whatever the ratio.
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{3000, 7, 1, 1}, {7, 3000, 3, 1}, {13, 11, 600, 7}, {999, 1, 1000, 1}, {1, 1, 31, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
    std::vector<Rgb> src(size_t(c.sw) * size_t(c.sh), Rgb{255, 1, 128});
    Raster r = stretch_draw(rgb_image(c.sw, c.sh, src), c.dw, c.dh);
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) ASSERT_EQ(pixel(r, x, y), (Rgb{255, 1, 128})) << x << "," << y;
  }
}

TEST(Stretch, NothingToDrawGivesBlackOfTheRequestedSize) {
  struct Case {
    const char* name;
    int sw, sh;
  } cases[] = {{"no picture", 0, 0}, {"0 wide", 0, 5}, {"0 high", 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster src = Raster::allocate(c.sw, c.sh, PixelFormat::kRgb24, 1 << 20);
    Raster r = stretch_draw(src, 6, 4);
    expect_plain_result(r, 6, 4);
    for (size_t i = 0; i < r.pixels.size(); ++i) ASSERT_EQ(r.pixels.data()[i], 0) << i;
  }
}

TEST(Stretch, ZeroOrNegativeSidesGiveAnEmptyPicture) {
  Raster src = photo(4, 4, 3);
  struct Case {
    int w, h, expected_w, expected_h;
  } cases[] = {{0, 10, 0, 10}, {10, 0, 10, 0}, {-5, 3, 0, 3}, {3, -1, 3, 0}};
  for (const Case& c : cases) {
    Raster r = stretch_draw(src, c.w, c.h);
    EXPECT_EQ(r.width, c.expected_w);
    EXPECT_EQ(r.height, c.expected_h);
    EXPECT_TRUE(r.empty());
    EXPECT_TRUE(r.pixels.empty());
  }
}

// A 32-bit source: (10, 20, 30) clear, (200, 100, 50) at 128, (40, 50, 60) opaque.
Raster alpha_strip() {
  return test::image_from(3, 1, PixelFormat::kRgba32,
                          {10, 20, 30, 0, 200, 100, 50, 128, 40, 50, 60, 255});
}

TEST(Stretch, AlphaInUseIsPremultipliedAtTheSameSize) {
  Raster r = stretch_draw(alpha_strip(), 3, 1);
  expect_plain_result(r, 3, 1);
  EXPECT_EQ(pixel(r, 0, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(pixel(r, 1, 0), (Rgb{100, 50, 25}));
  EXPECT_EQ(pixel(r, 2, 0), (Rgb{40, 50, 60}));
}

TEST(Stretch, AlphaInUseIsSampledNotAveragedAtOtherSizes) {
  const Rgb clear{0, 0, 0}, half{100, 50, 25}, opaque{40, 50, 60};
  // Each destination pixel takes the source pixel under its centre: floor((x + 0.5) * 3 / w).
  struct Case {
    int w;
    std::vector<Rgb> expected;
  } cases[] = {
      {7, {clear, clear, half, half, half, opaque, opaque}},
      {2, {clear, opaque}},
      {1, {half}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    Raster r = stretch_draw(alpha_strip(), c.w, 3);
    expect_plain_result(r, c.w, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < c.w; ++x) EXPECT_EQ(pixel(r, x, y), c.expected[size_t(x)]) << x << "," << y;
  }
}

TEST(Stretch, WhichAlphaValuesTurnThePremultipliedPathOn) {
  // Two pixels, (200, 100, 50) then (100, 60, 20), shrunk to one: averaging gives
  // (150, 80, 35); the alpha path picks the second pixel, premultiplied.
  struct Case {
    const char* name;
    uint8_t a0, a1;
    Rgb expected;
  } cases[] = {
      {"all opaque: alpha ignored", 255, 255, {150, 80, 35}},
      {"all clear: alpha ignored, colours kept", 0, 0, {150, 80, 35}},
      {"clear and opaque together", 0, 255, {100, 60, 20}},
      {"a value between", 255, 51, {20, 12, 4}},
      {"values between only", 1, 254, {99, 59, 19}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster src = test::image_from(2, 1, PixelFormat::kRgba32, {200, 100, 50, c.a0, 100, 60, 20, c.a1});
    Raster r = stretch_draw(src, 1, 1);
    expect_plain_result(r, 1, 1);
    EXPECT_EQ(pixel(r, 0, 0), c.expected);
  }
}

TEST(Stretch, SizesThatCannotBeHadFailCleanly) {
  Raster src = photo(4, 4, 3);
  EXPECT_THROW(stretch_draw(src, 1000000, 1000000), EOutOfMemory);
  EXPECT_THROW(stretch_draw(src, 100, 100, 100 * 100 * 3 - 1), EOutOfMemory);
  EXPECT_NO_THROW(stretch_draw(src, 100, 100, 100 * 100 * 3));
}

}  // namespace
}  // namespace velmora
