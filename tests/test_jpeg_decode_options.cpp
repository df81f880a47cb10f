// The JPEG decoder's load options beyond the full-size picture as stored: turning the picture
// upright while it decodes (it must give exactly the pixels of decoding as stored and turning
// afterwards), decoding at a reduced scale for a caller that stretches to a smaller size (its
// stretched result must stay close to that of the full-size decode), and stopping when the caller
// no longer wants the picture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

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
      {"baseline 4:2:0, several strips", baseline},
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

// A JPEG of W x H flat gray (the scale chosen depends only on the sides).
Bytes flat_jpeg(int w, int h) {
  RawPixels p;
  p.width = w;
  p.height = h;
  p.channels = 1;
  p.data.assign(size_t(w) * size_t(h), 128);
  return test::make_jpeg(p, 75);
}

// The scale chosen for a hint: the smallest N/8 that leaves twice the hint in each direction,
// the hint read as the picture seen upright.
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
      {"between the halvings: 3/8", 800, 600, 150, 112, 0, 300, 225},
      {"rounded up sides still count", 401, 301, 100, 75, 0, 201, 151},
      {"the narrower side decides", 400, 300, 40, 75, 0, 200, 150},
      {"one side of the hint given", 400, 300, 0, 75, 0, 200, 150},
      {"too big for any reduction", 400, 300, 300, 200, 0, 400, 300},
      {"larger than the picture", 400, 300, 1000, 1000, 0, 400, 300},
      // Stored landscape, seen portrait: the hint's sides swap before comparing. Unswapped, the
      // 300-high side would need 6/8.
      {"quarter turn", 400, 300, 75, 100, 6, 150, 200},
      {"no turn: the hint read as stored", 400, 300, 75, 100, 0, 300, 225},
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

// Photos to 800 x 600: a half-scale decode (from 3200 x 2400) and a 6/8 one (from 2400 x 1800)
// both stay above 40 dB against the full-size decode.
TEST(JpegScaledDecode, PhotosStayCloseToTheFullSizeDecode) {
  struct Case {
    int w, h, decoded_w;
  };
  for (const Case c : {Case{3200, 2400, 1600}, Case{2400, 1800, 1800}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const Bytes file = test::make_jpeg(test::photo_like(c.w, c.h), 90);
    int decoded = 0;
    EXPECT_GE(hinted_psnr(file, 800, 600, &decoded), 40.0);
    EXPECT_EQ(decoded, c.decoded_w);
  }
}

// A zone plate: rings whose frequency grows from nothing at the centre to the full picture's
// limit at the edges. Scaled to a quarter, every ring past the output's own limit must average
// away as it does from the full-size decode, not come back as false rings (aliasing), which
// would show as a large difference in the outer part of the plate.
TEST(JpegScaledDecode, ZonePlateAtAQuarterShowsNoAliasing) {
  constexpr int kSide = 1024;
  RawPixels plate;
  plate.width = kSide;
  plate.height = kSide;
  plate.channels = 1;
  plate.data.resize(size_t(kSide) * kSide);
  const double pi = std::acos(-1.0);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double dx = x - kSide / 2.0, dy = y - kSide / 2.0;
      // The phase's derivative, pi * r / (kSide / 2), reaches pi (the limit) at the edge.
      const double phase = pi * (dx * dx + dy * dy) / kSide;
      plate.data[size_t(y) * kSide + x] = uint8_t(std::lround(127.5 + 127 * std::cos(phase)));
    }
  }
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
