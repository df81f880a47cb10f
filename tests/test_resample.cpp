// SPDX-License-Identifier: GPL-3.0-or-later
// The filters: the default is the stretch byte for byte; Lanczos-3, Catmull-Rom and the area
// filter in linear light against a double-precision implementation of the same kernels written
// here; exact copies at equal size; the checkerboard that linear light halves to 188; alpha
// averaged premultiplied; blending onto a background; the unsharp mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "picture/colour_space.h"
#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/resample.h"
#include "picture/resample_using.h"
#include "picture/stretch_separable.h"
#include "picture/stretch.h"
#include "picture/stretch_kernel.h"
#include "tests/support/resample_reference.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

Bytes bytes_of(const Raster& r) { return Bytes(r.pixels.data(), r.pixels.data() + r.pixels.size()); }

Raster photo(int w, int h, int channels, uint32_t seed = 1) {
  test::RawPixels raw = test::photo_like(w, h, channels, seed);
  return test::image_from(w, h, channels == 4 ? PixelFormat::kRgba32 : PixelFormat::kRgb24,
                          raw.data);
}

// A 32-bit picture whose alpha runs through every kind of value: clear, opaque and between.
Raster translucent_photo(int w, int h, uint32_t seed) {
  Raster img = photo(w, h, 4, seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int k = (x * 7 + y * 13) % 10;
      img.row(y)[size_t(x) * 4 + 3] = uint8_t(k < 3 ? 0 : k < 6 ? 255 : 20 * k);
    }
  }
  return img;
}

const char* name_of(Filter f) {
  switch (f) {
    case Filter::kArea: return "area";
    case Filter::kLanczos3: return "lanczos3";
    case Filter::kCatmullRom: return "catmull-rom";
  }
  return "?";
}

// The largest difference of any channel between RESULT and the double-precision reference.
int worst_difference(const Raster& src, const Raster& result, Filter f, bool linear) {
  const bool alpha = result.format == PixelFormat::kRgba32;
  const std::vector<int> expected =
      test::reference_resample(src, result.width, result.height, f, linear, alpha);
  int worst = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    worst = std::max(worst, std::abs(expected[i] - int(result.pixels.data()[i])));
  }
  return worst;
}

TEST(Resample, DefaultSettingsAreTheStretchByteForByte) {
  struct Case {
    const char* name;
    Raster src;
    int w, h;
  } cases[] = {
      {"24-bit shrunk", photo(61, 40, 3, 3), 17, 11},
      {"24-bit enlarged on one axis", photo(20, 9, 3, 4), 20, 31},
      {"32-bit with alpha in use: picked", translucent_photo(30, 20, 5), 13, 41},
      {"32-bit opaque", photo(30, 20, 4, 6), 7, 7},
      {"equal size", photo(12, 5, 3, 7), 12, 5},
      {"nothing to draw", Raster{}, 4, 3},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.src.format == PixelFormat::kRgba32 && std::string(c.name) == "32-bit opaque") {
      for (size_t i = 3; i < c.src.pixels.size(); i += 4) c.src.pixels.data()[i] = 255;
    }
    const Raster expected = stretch_draw(c.src, c.w, c.h);
    const Raster got = resample(c.src, c.w, c.h, ResampleSettings{});
    EXPECT_EQ(got.format, PixelFormat::kRgb24);
    EXPECT_EQ(got.width, c.w);
    EXPECT_EQ(got.height, c.h);
    EXPECT_EQ(bytes_of(got), bytes_of(expected));
  }
}

TEST(Resample, EveryFilterMatchesItsDoublePrecisionReference) {
  // Shrinking, enlarging, one axis shrunk while the other grows, one axis unchanged, a kernel
  // wider than the picture, and pictures wide enough for the vector kernels' steps; in sRGB
  // values and in 16-bit linear light (the integer passes), with and without alpha in use (the
  // float passes).
  struct Size {
    int sw, sh, dw, dh;
  } sizes[] = {{37, 23, 11, 7}, {9, 7, 25, 19}, {40, 13, 13, 40}, {31, 17, 31, 5}, {5, 3, 4, 2},
               {70, 9, 33, 9},   {150, 90, 31, 17}, {97, 33, 13, 33}, {160, 21, 20, 7}};
  struct Setting {
    Filter filter;
    bool linear;
  } settings[] = {{Filter::kLanczos3, false}, {Filter::kCatmullRom, false},
                  {Filter::kLanczos3, true},  {Filter::kCatmullRom, true},
                  {Filter::kArea, true}};
  for (const Setting& s : settings) {
    for (const Size& z : sizes) {
      for (bool with_alpha : {false, true}) {
        SCOPED_TRACE(testing::Message() << name_of(s.filter) << (s.linear ? " linear" : "")
                                        << (with_alpha ? " alpha" : "") << ": " << z.sw << "x"
                                        << z.sh << " to " << z.dw << "x" << z.dh);
        const Raster src = with_alpha ? translucent_photo(z.sw, z.sh, uint32_t(z.sw + z.dh))
                                      : photo(z.sw, z.sh, 3, uint32_t(z.sw * 3 + z.dw));
        const Raster r = resample(src, z.dw, z.dh, {s.filter, s.linear, 0});
        ASSERT_EQ(r.width, z.dw);
        ASSERT_EQ(r.height, z.dh);
        // Every setting here averages alpha: the area filter picks pixels only in sRGB values,
        // where it is the stretch itself.
        ASSERT_EQ(r.format, with_alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
        EXPECT_LE(worst_difference(src, r, s.filter, s.linear), 1);
      }
    }
  }
}

TEST(Resample, EveryKernelGivesThePlainKernelsBytes) {
  // The integer passes (sRGB values, linear light) and the float ones (alpha in use), so that no
  // result depends on the processor: widths around the vector kernels' steps (32 source pixels
  // split at a time, 4 destination pixels averaged at a time, rows of 32 values), taps across
  // in one to four steps of 16 and more (shrinking 8, 11 and 22 times), an odd count of rows, a
  // height that shrinks past 256 rows a destination row, one axis unchanged, and 32-bit pixels
  // whose alpha is not in use.
  struct Size {
    int sw, sh, dw, dh;
  } sizes[] = {{37, 23, 11, 7},  {9, 7, 25, 19},   {70, 9, 33, 9},  {64, 40, 17, 41},
               {160, 21, 20, 7}, {220, 30, 20, 3}, {200, 30, 9, 3}, {97, 33, 13, 33},
               {41, 64, 41, 11}, {40, 700, 7, 3}};
  const ResampleSettings settings[] = {{Filter::kLanczos3, false, 0},
                                       {Filter::kLanczos3, true, 0},
                                       {Filter::kCatmullRom, true, 0},
                                       {Filter::kArea, true, 0}};
  enum class Source { kRgb, kOpaqueRgba, kTranslucent };
  for (const stretch::Kernel* kernel : stretch::runnable_kernels()) {
    for (const Size& z : sizes) {
      for (const ResampleSettings& s : settings) {
        for (Source kind : {Source::kRgb, Source::kOpaqueRgba, Source::kTranslucent}) {
          SCOPED_TRACE(testing::Message() << kernel->name << ", " << name_of(s.filter)
                                          << (s.linear_light ? " linear" : "") << ", source "
                                          << int(kind) << ": " << z.sw << "x" << z.sh << " to "
                                          << z.dw << "x" << z.dh);
          Raster src = kind == Source::kTranslucent ? translucent_photo(z.sw, z.sh, 11)
                                                    : photo(z.sw, z.sh, kind == Source::kRgb ? 3 : 4, 12);
          if (kind == Source::kOpaqueRgba) {
            for (size_t i = 3; i < src.pixels.size(); i += 4) src.pixels.data()[i] = 255;
          }
          EXPECT_EQ(bytes_of(resample_using(*kernel, src, z.dw, z.dh, s)),
                    bytes_of(resample_using(stretch::kPlainKernel, src, z.dw, z.dh, s)));
        }
      }
    }
  }
}

TEST(Resample, EveryKernelSplitsEveryByteValueAsThePlainKernel) {
  // The vector kernels compute the 16-bit linear light by the formula the plain kernel's table
  // holds; a photo need not contain every value, this row does (in every channel, and below 11
  // where the formula has its correction). Widths around the step of 32 pixels, and pixels of
  // 3 and 4 bytes.
  Bytes row;
  for (int i = 0; i < 4 * 300; ++i) row.push_back(uint8_t((i * 7 + i / 256) % 256));
  for (const stretch::Kernel* kernel : stretch::runnable_kernels()) {
    for (bool linear : {false, true}) {
      for (int channels : {3, 4}) {
        for (size_t width : {1, 31, 32, 33, 96, 100, 300}) {
          SCOPED_TRACE(testing::Message() << kernel->name << (linear ? " linear" : "") << ", "
                                          << channels << " bytes a pixel, " << width);
          const stretch::PlaneSplit split{channels, linear ? srgb_to_linear16_table() : nullptr,
                                          &linear16_segments()};
          const size_t stride = width + 5;
          std::vector<int16_t> got(3 * stride, 7), expected(3 * stride, 7);
          kernel->split_planes(row.data(), width, split, got.data(), stride);
          stretch::kPlainKernel.split_planes(row.data(), width, split, expected.data(), stride);
          EXPECT_EQ(got, expected);
        }
      }
    }
  }
}

TEST(Resample, LinearLightIn16BitsLiesWithinAUnitOfTheCurve) {
  // The decode the integer passes use, every value against the sRGB standard's curve; black and
  // white exact, and no two values in the wrong order.
  const int16_t* table = srgb_to_linear16_table();
  for (int v = 0; v < 256; ++v) {
    const int light = table[v] + 32768;
    EXPECT_NEAR(light, 65535 * srgb_decode(v / 255.0), 1.0) << v;
    if (v > 0) {
      EXPECT_GT(light, table[v - 1] + 32768) << v;
    }
  }
  EXPECT_EQ(table[0] + 32768, 0);
  EXPECT_EQ(table[255] + 32768, 65535);
}

TEST(Resample, EqualSizeIsAnExactCopy) {
  const Raster rgb = photo(23, 9, 3, 8);
  const Raster rgba = translucent_photo(23, 9, 9);
  for (Filter f : {Filter::kArea, Filter::kLanczos3, Filter::kCatmullRom}) {
    for (bool linear : {false, true}) {
      SCOPED_TRACE(testing::Message() << name_of(f) << (linear ? " linear" : ""));
      // Sharpening belongs to downscaling, so it does not touch a copy either.
      const ResampleSettings settings{f, linear, kDefaultSharpen};
      EXPECT_EQ(bytes_of(resample(rgb, 23, 9, settings)), bytes_of(rgb));
      if (f != Filter::kArea) {
        const Raster copy = resample(rgba, 23, 9, settings);
        EXPECT_EQ(copy.format, PixelFormat::kRgba32);
        EXPECT_EQ(bytes_of(copy), bytes_of(rgba));
      }
    }
  }
}

TEST(Resample, ACheckerboardHalvedAveragesTheLightInLinearLight) {
  // Black and white pixels in a checkerboard, 16 x 16 to 8 x 8: every filter's taps pair a black
  // pixel with a white one, so the interior is the mean: half the light is sRGB 188 (0.5 in
  // linear light), while averaging the sRGB values gives 128.
  Bytes data;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) data.insert(data.end(), 3, uint8_t((x + y) % 2 ? 255 : 0));
  const Raster board = test::image_from(16, 16, PixelFormat::kRgb24, data);
  // In sRGB values the mean lies at 127.5: either neighbour will do.
  struct Case {
    Filter filter;
    bool linear;
    int lowest, highest;
  } cases[] = {{Filter::kArea, false, 128, 128},    {Filter::kArea, true, 188, 188},
               {Filter::kLanczos3, true, 188, 188}, {Filter::kCatmullRom, true, 188, 188},
               {Filter::kLanczos3, false, 127, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << name_of(c.filter) << (c.linear ? " linear" : ""));
    const Raster r = resample(board, 8, 8, {c.filter, c.linear, 0});
    for (int y = 2; y < 6; ++y) {
      for (int x = 2; x < 6; ++x) {
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_GE(r.row(y)[x * 3 + ch], c.lowest) << x << "," << y;
          ASSERT_LE(r.row(y)[x * 3 + ch], c.highest) << x << "," << y;
        }
      }
    }
  }
}

TEST(Resample, AThinBrightLineKeepsItsLightInLinearLight) {
  // A white line one pixel wide on black, 16 x 4 shrunk to 4 x 4 by the area filter: the output
  // column holding it covers four source columns, so it carries a quarter of the light, sRGB
  // 137, as a quarter-covered pixel looks; averaging sRGB values dims it to 64. The columns
  // beside it stay black either way.
  Bytes data;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) data.insert(data.end(), 3, uint8_t(x == 5 ? 255 : 0));
  const Raster line = test::image_from(16, 4, PixelFormat::kRgb24, data);
  for (const auto& [linear, lit] : {std::pair{true, 137}, std::pair{false, 64}}) {
    SCOPED_TRACE(linear ? "linear light" : "sRGB values");
    const Raster r = resample(line, 4, 4, {Filter::kArea, linear, 0});
    for (int y = 0; y < 4; ++y) {
      EXPECT_EQ(Bytes(r.row(y), r.row(y) + 12),
                (Bytes{0, 0, 0, uint8_t(lit), uint8_t(lit), uint8_t(lit), 0, 0, 0, 0, 0, 0}))
          << y;
    }
  }
}

TEST(Resample, AlphaIsAveragedPremultipliedOnATransparentPng) {
  // A logo on a clear ground, as a PNG: 4 x 4, the left half opaque red, the right half fully
  // transparent with green left in its colour bytes. Halved, each result pixel on the boundary
  // column is half covered: alpha 128 and still pure red. Averaging the colours straight would
  // mix in the green of the invisible pixels.
  test::RawPixels raw{4, 4, 4, {}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (uint8_t v : x < 2 ? Bytes{255, 0, 0, 255} : Bytes{0, 255, 0, 0}) raw.data.push_back(v);
  const Bytes png = test::make_png(raw);
  const Raster logo = decode_png(ByteView(png.data(), png.size()), LoadOptions{});
  ASSERT_EQ(logo.format, PixelFormat::kRgba32);
  for (Filter f : {Filter::kLanczos3, Filter::kCatmullRom}) {
    for (bool linear : {false, true}) {
      SCOPED_TRACE(testing::Message() << name_of(f) << (linear ? " linear" : ""));
      // 4 to 1 across: the one column takes red and clear alike.
      const Raster r = resample(logo, 1, 2, {f, linear, 0});
      ASSERT_EQ(r.format, PixelFormat::kRgba32);
      for (int y = 0; y < 2; ++y) {
        const uint8_t* p = r.row(y);
        EXPECT_EQ(Bytes(p, p + 4), (Bytes{255, 0, 0, 128})) << y;
      }
      // Onto white it is half red, half white; without premultiplying it would be olive.
      const Raster flat = blend_onto(r, 0xFFFFFF, AlphaForm::kStraight);
      EXPECT_EQ(Bytes(flat.row(0), flat.row(0) + 3), (Bytes{255, 127, 127}));
    }
  }
}

TEST(Resample, BlendsStraightAndPremultipliedAlphaOntoABackground) {
  struct Case {
    const char* name;
    AlphaForm form;
    Bytes rgba;
    uint32_t background;
    Bytes expected;
  } cases[] = {
      {"opaque keeps its colour", AlphaForm::kStraight, {10, 20, 30, 255}, 0xFF8000, {10, 20, 30}},
      {"clear gives the background", AlphaForm::kStraight, {10, 20, 30, 0}, 0xFF8000, {255, 128, 0}},
      {"half over black", AlphaForm::kStraight, {200, 100, 50, 128}, 0x000000, {100, 50, 25}},
      {"half over white", AlphaForm::kStraight, {200, 100, 50, 128}, 0xFFFFFF, {227, 177, 152}},
      {"premultiplied half over white", AlphaForm::kPremultiplied, {100, 50, 25, 128},
       0xFFFFFF, {227, 177, 152}},
      {"premultiplied clear", AlphaForm::kPremultiplied, {0, 0, 0, 0}, 0x102030, {16, 32, 48}},
      {"premultiplied colour above its alpha is clamped", AlphaForm::kPremultiplied,
       {255, 0, 0, 10}, 0xFFFFFF, {255, 245, 245}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Raster r = blend_onto(test::image_from(1, 1, PixelFormat::kRgba32, c.rgba), c.background, c.form);
    ASSERT_EQ(r.format, PixelFormat::kRgb24);
    EXPECT_EQ(bytes_of(r), c.expected);
  }
  // A 24-bit picture has nothing to blend.
  const Raster rgb = photo(5, 4, 3, 2);
  EXPECT_EQ(bytes_of(blend_onto(rgb, 0xFFFFFF, AlphaForm::kStraight)), bytes_of(rgb));
}

TEST(Resample, SharpeningStressesEdgesAfterDownscalingOnly) {
  // A vertical edge, dark 40 to light 200, 40 x 8 to 20 x 4: sharpened, the pixels beside the
  // edge move away from each other and a flat area stays flat.
  Bytes data;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 40; ++x) data.insert(data.end(), 3, uint8_t(x < 20 ? 40 : 200));
  const Raster edge = test::image_from(40, 8, PixelFormat::kRgb24, data);
  for (Filter f : {Filter::kArea, Filter::kLanczos3}) {
    SCOPED_TRACE(name_of(f));
    const Raster soft = resample(edge, 20, 4, {f, false, 0});
    const Raster sharp = resample(edge, 20, 4, {f, false, kDefaultSharpen});
    EXPECT_LT(sharp.row(1)[9 * 3], soft.row(1)[9 * 3]);
    EXPECT_GT(sharp.row(1)[10 * 3], soft.row(1)[10 * 3]);
    EXPECT_EQ(sharp.row(1)[2 * 3], soft.row(1)[2 * 3]);
    EXPECT_EQ(sharp.row(1)[17 * 3], soft.row(1)[17 * 3]);
  }
  // Enlarging is left unsharpened.
  EXPECT_EQ(bytes_of(resample(edge, 80, 8, {Filter::kLanczos3, false, kDefaultSharpen})),
            bytes_of(resample(edge, 80, 8, {Filter::kLanczos3, false, 0})));
}

TEST(Resample, SizesThatCannotBeHadFailCleanly) {
  const Raster src = photo(4, 4, 3);
  for (Filter f : {Filter::kLanczos3, Filter::kCatmullRom}) {
    EXPECT_THROW(resample(src, 1000000, 1000000, {f, false, 0}), EOutOfMemory);
    EXPECT_THROW(resample(src, 100, 100, {f, true, 0}, 100 * 100 * 3 - 1), EOutOfMemory);
    const Raster r = resample(src, -3, 5, {f, false, 0});
    EXPECT_EQ(r.width, 0);
    EXPECT_TRUE(r.pixels.empty());
  }
  Raster short_data = photo(4, 4, 3);
  short_data.height = 5;
  EXPECT_THROW(resample(short_data, 2, 2, {Filter::kLanczos3, false, 0}), EInvalidGraphic);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

using test::Bytes;

// PART of SOURCE copied out as a picture of its own.
Raster copy_of(const Raster& source, const PixelRect& part) {
  const int ch = source.channels();
  Bytes data;
  for (int y = part.y; y < part.y + part.height; ++y) {
    const uint8_t* p = source.row(y) + size_t(part.x) * size_t(ch);
    data.insert(data.end(), p, p + size_t(part.width) * size_t(ch));
  }
  return test::image_from(part.width, part.height, source.format, data);
}

TEST(Resample, APartIsDrawnAsIfItWereThePicture) {
  // A crop is read in place; every path must draw what it draws from a copy of the crop. The
  // alpha is in use only inside the part of the second picture, and only outside the third's.
  Raster clear_outside = translucent_photo(40, 30, 3);
  for (int y = 5; y < 25; ++y)
    for (int x = 10; x < 30; ++x) clear_outside.row(y)[size_t(x) * 4 + 3] = 255;
  const struct {
    const char* name;
    Raster src;
    PixelRect part;
  } pictures[] = {
      {"24-bit", photo(53, 31, 3, 2), {7, 3, 29, 21}},
      {"alpha in use", translucent_photo(40, 30, 4), {5, 2, 21, 25}},
      {"alpha in use only outside the part", std::move(clear_outside), {10, 5, 20, 20}},
  };
  const ResampleSettings settings[] = {
      {}, {Filter::kLanczos3, false, 0}, {Filter::kCatmullRom, true, 0}, {Filter::kArea, true, 0},
      {Filter::kLanczos3, false, kDefaultSharpen}};
  for (const auto& p : pictures) {
    const Raster alone = copy_of(p.src, p.part);
    for (const ResampleSettings& s : settings) {
      for (const auto& [w, h] : {std::pair{11, 9}, std::pair{p.part.width, p.part.height},
                                 std::pair{40, 13}}) {
        SCOPED_TRACE(testing::Message() << p.name << ", " << name_of(s.filter)
                                        << (s.linear_light ? " linear" : "")
                                        << (s.sharpen > 0 ? " sharpened" : "") << " to " << w
                                        << "x" << h);
        const Raster expected = resample(alone, w, h, s);
        const Raster got = resample(p.src, p.part, w, h, s);
        EXPECT_EQ(got.format, expected.format);
        EXPECT_EQ(bytes_of(got), bytes_of(expected));
      }
    }
  }
  // What lies outside the picture is left out of the part.
  const Raster src = photo(20, 10, 3, 9);
  EXPECT_EQ(bytes_of(resample(src, {15, -4, 30, 30}, 3, 5, {})),
            bytes_of(resample(copy_of(src, {15, 0, 5, 10}), 3, 5, {})));
  EXPECT_EQ(resample(src, {25, 0, 5, 5}, 3, 2, {Filter::kLanczos3, false, 0}).pixels.size(), 18u)
      << "an empty part draws nothing: black";
}

TEST(Resample, SharpeningAnEdgeOfAlphaLightsNoFringe) {
  // A grey square, opaque, on a clear ground whose colour bytes are black, as most logos are.
  // Downscaled and sharpened, every pixel it covers is still that grey: sharpened straight, the
  // black of the clear pixels would be pushed off the edge and brighten it.
  Bytes data;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      const bool inside = x >= 6 && x < 18 && y >= 6 && y < 18;
      const Bytes px = inside ? Bytes{128, 128, 128, 255} : Bytes{0, 0, 0, 0};
      data.insert(data.end(), px.begin(), px.end());
    }
  const Raster logo = test::image_from(24, 24, PixelFormat::kRgba32, data);
  for (Filter f : {Filter::kArea, Filter::kLanczos3}) {
    SCOPED_TRACE(name_of(f));
    const Raster r = resample(logo, 10, 10, {f, true, 1.0f});
    ASSERT_EQ(r.format, PixelFormat::kRgba32);
    int covered = 0;
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) {
        const uint8_t* p = r.row(y) + size_t(x) * 4;
        if (p[3] < 16) continue;  // too faint for its colour to have a precise value
        ++covered;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], 128, 2) << x << "," << y << " alpha " << int(p[3]);
      }
    }
    EXPECT_GT(covered, 16);
  }
}

}  // namespace
}  // namespace velmora
