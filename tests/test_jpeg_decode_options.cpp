// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG decoder's load options beyond the full-size picture as stored: turning the picture
// upright while it decodes (it must give exactly the pixels of decoding as stored and turning
// afterwards), converting an embedded profile to sRGB while it decodes (exactly the pixels of
// converting afterwards), decoding at a reduced scale for a caller that stretches to a smaller
// size (its stretched result must stay close to that of the full-size decode), and stopping when
// the caller no longer wants the picture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "picture/colour_profile.h"
#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/orientation.h"
#include "picture/stretch.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;
using test::RawPixels;

Raster decode(const Bytes& file, const LoadOptions& options) {
  return decode_jpeg(ByteView(file.data(), file.size()), options);
}

bool same_pixels(const Raster& a, const Raster& b) {
  return a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size() &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0;
}

// Every orientation, on files whose strips of rows, subsampling, scans and colour spaces differ:
// the picture turned while it decodes is the picture decoded as stored and turned afterwards.
TEST(JpegOrientedDecode, EqualsDecodingAsStoredThenTurning) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const RawPixels odd = test::photo_like(53, 41, 3, 7);
  const Bytes baseline = test::make_jpeg(odd, 90);
  const Case cases[] = {
      {"baseline 4:2:0", baseline},
      {"several strips of rows, and a short last one", test::make_jpeg(test::photo_like(21, 600, 3, 4), 90)},
      {"progressive", test::make_jpeg(test::photo_like(37, 70, 3, 3), 85, true)},
      {"gray", test::make_jpeg(test::photo_like(29, 35, 1, 5), 90)},
      {"one pixel wide", test::make_jpeg(test::photo_like(1, 19, 3, 2), 90)},
      {"CMYK", test::make_jpeg(test::photo_like(45, 33, 4, 9), 90)},
      // Data that ends early: libjpeg completes the rows, which land where they belong as well.
      {"truncated", Bytes(baseline.begin(), baseline.begin() + baseline.size() * 2 / 3)},
  };
  for (const Case& c : cases) {
    for (int o = 1; o <= 8; ++o) {
      SCOPED_TRACE(std::string(c.name) + ", orientation " + std::to_string(o));
      const Bytes file = test::with_exif_orientation(c.file, o);
      LoadOptions upright;
      upright.apply_orientation = true;
      const Raster turned = decode(file, upright);

      Raster stored = decode(file, LoadOptions{});
      // Without the option the decoder gives its pixels as stored, as for a file without EXIF.
      EXPECT_TRUE(same_pixels(stored, decode(c.file, LoadOptions{})));
      apply_orientation(stored, o, size_t{1} << 30);
      EXPECT_TRUE(same_pixels(turned, stored));
      EXPECT_EQ(turned.metadata.orientation, 1);
      EXPECT_EQ(turned.metadata.orientation_applied, o != 1);
      // The steps after decoding leave it as it is.
      Raster again = turned.clone();
      again.metadata = turned.metadata;
      orient_upright(again, size_t{1} << 30);
      EXPECT_TRUE(same_pixels(again, turned));
    }
  }
}

// A profile converted while the rows decode gives the pixels of converting the whole raster
// afterwards, for every orientation, intent and strip layout; a profile the decoder cannot
// convert in place (gray) is left, pixels and profile, to the step after decoding.
TEST(JpegColourDecode, EqualsConvertingAfterDecoding) {
  const std::filesystem::path icc = "/usr/share/color/icc";  // icc-profiles-free
  if (!std::filesystem::exists(icc / "compatibleWithAdobeRGB1998.icc") ||
      !std::filesystem::exists(icc / "Gray.icc") || !std::filesystem::exists(icc / "LStar-RGB.icc")) {
    GTEST_SKIP() << "needs icc-profiles-free";
  }
  const Bytes adobe = test::read_file((icc / "compatibleWithAdobeRGB1998.icc").string());
  const Bytes gray = test::read_file((icc / "Gray.icc").string());
  const Bytes lstar = test::read_file((icc / "LStar-RGB.icc").string());
  const Bytes baseline = test::make_jpeg(test::photo_like(53, 41, 3, 7), 90);
  struct Case {
    const char* name;
    Bytes file;
    bool converted;  // by the decoder
  } cases[] = {
      {"baseline", test::with_icc_profile(baseline, adobe), true},
      {"several strips", test::with_icc_profile(test::make_jpeg(test::photo_like(21, 600, 3, 4), 90), adobe), true},
      {"progressive", test::with_icc_profile(test::make_jpeg(test::photo_like(37, 70, 3, 3), 85, true), adobe), true},
      {"one pixel wide", test::with_icc_profile(test::make_jpeg(test::photo_like(1, 19, 3, 2), 90), adobe), true},
      {"truncated", test::with_icc_profile(Bytes(baseline.begin(), baseline.begin() + baseline.size() * 2 / 3), adobe), true},
      {"gray with a gray profile", test::with_icc_profile(test::make_jpeg(test::photo_like(29, 35, 1, 5), 90), gray), false},
      // A curve sampled in a table, which the fast path's pieces do not follow: Little CMS
      // converts the rows instead.
      {"RGB with a sampled curve", test::with_icc_profile(baseline, lstar), true},
  };
  for (const Case& c : cases) {
    for (int o : {1, 2, 3, 4, 5, 6, 7, 8}) {
      for (RenderingIntent intent : {RenderingIntent::kPerceptual, RenderingIntent::kRelativeColorimetric}) {
        SCOPED_TRACE(std::string(c.name) + ", orientation " + std::to_string(o) +
                     (intent == RenderingIntent::kPerceptual ? ", perceptual" : ", relative"));
        const Bytes file = test::with_exif_orientation(c.file, o);
        LoadOptions both;
        both.apply_orientation = true;
        both.convert_to_srgb = true;
        both.intent = intent;
        const Raster converted = decode(file, both);

        LoadOptions upright;
        upright.apply_orientation = true;
        Raster after = decode(file, upright);
        ASSERT_FALSE(after.metadata.icc_profile.empty());
        const Raster unconverted = after.clone();
        EXPECT_TRUE(convert_to_srgb(after, intent));
        EXPECT_TRUE(after.metadata.icc_profile.empty());
        if (c.converted) {
          EXPECT_TRUE(same_pixels(converted, after));
          EXPECT_TRUE(converted.metadata.icc_profile.empty());
        } else {
          EXPECT_TRUE(same_pixels(converted, unconverted));
          EXPECT_FALSE(converted.metadata.icc_profile.empty());
        }
      }
    }
  }
}

// A JPEG of W x H flat gray (the scale chosen depends only on the sides).
Bytes flat_jpeg(int w, int h) {
  RawPixels p;
  p.width = w;
  p.height = h;
  p.channels = 1;
  p.data.assign(size_t(w) * size_t(h), 128);
  return test::make_jpeg(p, 75);
}

// The scale chosen for a hint: the smallest of 1/8, 1/4 and 1/2 that leaves twice the hint in
// each direction, the hint read as the picture seen upright.
TEST(JpegScaledDecode, ChoosesTheSmallestScaleThatKeepsTwiceTheHint) {
  struct Case {
    const char* name;
    int w, h;             // stored
    int hint_w, hint_h;   // as seen
    int orientation;      // 0: not applied
    int want_w, want_h;   // raster delivered (as seen)
  };
  const Case cases[] = {
      {"no hint", 400, 300, 0, 0, 0, 400, 300},
      {"a half", 400, 300, 100, 75, 0, 200, 150},
      {"an eighth", 800, 600, 50, 37, 0, 100, 75},
      {"a quarter", 800, 600, 100, 75, 0, 200, 150},
      // 3/8 would hold it, but decodes more slowly than a half: the next halving is taken.
      {"between the halvings: a half", 800, 600, 150, 112, 0, 400, 300},
      {"between a half and the full size: the full size", 800, 600, 250, 150, 0, 800, 600},
      {"rounded up sides still count", 401, 301, 100, 75, 0, 201, 151},
      {"the narrower side decides", 400, 300, 40, 75, 0, 200, 150},
      {"one side of the hint given", 400, 300, 0, 75, 0, 200, 150},
      {"too big for any reduction", 400, 300, 300, 200, 0, 400, 300},
      {"larger than the picture", 400, 300, 1000, 1000, 0, 400, 300},
      // Stored landscape, seen portrait: the hint's sides swap before comparing. Unswapped, the
      // 300-high side would need the full size.
      {"quarter turn", 400, 300, 75, 100, 6, 150, 200},
      {"no turn: the hint read as stored", 400, 300, 75, 100, 0, 400, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes plain = flat_jpeg(c.w, c.h);
    const Bytes file = c.orientation ? test::with_exif_orientation(plain, c.orientation) : plain;
    LoadOptions options;
    options.apply_orientation = c.orientation != 0;
    options.decode_hint_width = c.hint_w;
    options.decode_hint_height = c.hint_h;
    const Raster r = decode(file, options);
    EXPECT_EQ(r.width, c.want_w);
    EXPECT_EQ(r.height, c.want_h);
    EXPECT_EQ(r.pixels.size(), size_t(c.want_w) * size_t(c.want_h) * 3);
  }
}

// At a reduced scale the limits are still those of the full-size picture: its pixels against the
// limit on pixels, and libjpeg's memory against the allowance of the full-size raster, which a
// progressive file needs (it keeps the coefficients of the whole frame at any scale).
TEST(JpegScaledDecode, TheLimitsAreThoseOfTheFullSizePicture) {
  // Large enough that the whole frame's coefficients (about 5.8 MB) pass the allowance of an
  // eighth's raster.
  const RawPixels photo = test::photo_like(1600, 1200, 3, 4);
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const Bytes file = test::make_jpeg(photo, 90, progressive);
    LoadOptions options;
    options.decode_hint_width = 100;
    options.decode_hint_height = 75;
    const Raster eighth = decode(file, options);
    EXPECT_EQ(eighth.width, 200);
    EXPECT_EQ(eighth.height, 150);
    options.max_pixels = 1600 * 1200 - 1;
    EXPECT_THROW(decode(file, options), EOutOfMemory);
  }
}

// Decodes FILE at full size and with a hint of W x H, stretches both to W x H and gives the PSNR
// of the hinted result against the exact one.
double hinted_psnr(const Bytes& file, int w, int h, int* decoded_width) {
  const Raster exact = stretch_draw(decode(file, LoadOptions{}), w, h);
  LoadOptions options;
  options.decode_hint_width = w;
  options.decode_hint_height = h;
  const Raster small = decode(file, options);
  *decoded_width = small.width;
  const Raster fast = stretch_draw(small, w, h);
  EXPECT_EQ(fast.width, exact.width);
  EXPECT_EQ(fast.height, exact.height);
  return test::psnr(fast, exact);
}

// A photo made smaller by each reduced scale's factor: a half (to 800 x 600), a quarter and an
// eighth stay above 40 dB against the full-size decode.
TEST(JpegScaledDecode, PhotosStayCloseToTheFullSizeDecode) {
  struct Case {
    int w, h, decoded_w;
  };
  const Bytes file = test::make_jpeg(test::photo_like(3200, 2400), 90);
  for (const Case c : {Case{800, 600, 1600}, Case{400, 300, 800}, Case{200, 150, 400}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    int decoded = 0;
    EXPECT_GE(hinted_psnr(file, c.w, c.h, &decoded), 40.0);
    EXPECT_EQ(decoded, c.decoded_w);
  }
}

// A zone plate: rings whose frequency grows from nothing at the centre to the full picture's
// limit at the edges. Scaled to a quarter, every ring past the output's own limit must average
// away as it does from the full-size decode, not come back as false rings (aliasing), which
// would show as a large difference in the outer part of the plate.
TEST(JpegScaledDecode, ZonePlateAtAQuarterShowsNoAliasing) {
  constexpr int kSide = 1024;
  const RawPixels plate = test::zone_plate(kSide);
  const Bytes file = test::make_jpeg(plate, 95);
  int decoded = 0;
  EXPECT_GE(hinted_psnr(file, kSide / 4, kSide / 4, &decoded), 35.0);
  EXPECT_EQ(decoded, kSide / 2);
}

// A caller that no longer wants the picture: a stop asked for before the decode ends it at the
// first rows, for a single scan and for a progressive file alike; one asked for while a large
// picture decodes ends it there too.
TEST(JpegStop, AStoppedDecodeEndsWithoutAPicture) {
  const RawPixels photo = test::photo_like(64, 48);
  std::atomic<bool> stop{true};
  LoadOptions options;
  options.stop = &stop;
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    EXPECT_THROW(decode(test::make_jpeg(photo, 90, progressive), options), ELoadStopped);
  }
  stop = false;
  EXPECT_EQ(decode(test::make_jpeg(photo), options).width, 64);

  const Bytes large = test::make_jpeg(test::photo_like(4000, 3000));
  std::thread asker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
  });
  EXPECT_THROW(decode(large, options), ELoadStopped);
  asker.join();
}

}  // namespace
}  // namespace velmora
