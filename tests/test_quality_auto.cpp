// SPDX-License-Identifier: GPL-3.0-or-later
// The quality chosen per picture by a perceptual distance: each lossy format's output, decoded
// again, stays within the distance asked of the picture, and a picture that compresses easily
// gets a lower quality than one full of detail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "engine/output_format.h"
#include "picture/formats.h"
#include "picture/graphic.h"
#include "picture/image_holder.h"
#include "picture/similarity.h"

namespace velmora::engine {
namespace {

// A 96 x 64 picture: a smooth gradient, with deterministic noise of amplitude NOISE.
Raster picture(int noise) {
  Raster r = Raster::allocate(96, 64, PixelFormat::kRgb24, size_t{1} << 30, "test");
  uint32_t state = 7;
  for (int32_t y = 0; y < r.height; ++y) {
    for (int32_t x = 0; x < r.width; ++x) {
      uint8_t* p = r.row(y) + size_t(x) * 3;
      for (int c = 0; c < 3; ++c) {
        state = state * 1664525u + 1013904223u;
        const int n = noise > 0 ? int(state >> 24) % (2 * noise + 1) - noise : 0;
        p[c] = uint8_t(std::clamp(x * 2 + y * c + 30 + n, 0, 255));
      }
    }
  }
  return r;
}

EncodedOutput encode(const Raster& source, OutputFormat format, double distance) {
  TImage out;
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->raster() = Raster::allocate(source.width, source.height, source.format, size_t{1} << 30, "test");
  std::copy(source.pixels.data(), source.pixels.data() + source.pixels.size(), bitmap->raster().pixels.data());
  out.picture().set_graphic(std::move(bitmap));
  OutputSettings settings;
  settings.encode.format = format;
  settings.max_distance = distance;
  return encode_output(out, {}, settings);
}

TEST(QualityAuto, StaysWithinTheDistanceInEveryLossyFormat) {
  const Raster smooth = picture(0), detailed = picture(40);
  for (const OutputFormat format :
       {OutputFormat::kJpeg, OutputFormat::kWebp, OutputFormat::kAvif, OutputFormat::kJpegXl}) {
    SCOPED_TRACE(std::string(output_format(format).name));
    const EncodedOutput a = encode(smooth, format, kDefaultQualityDistance);
    const EncodedOutput b = encode(detailed, format, kDefaultQualityDistance);
    for (const auto* r : {&a, &b}) {
      const Raster& source = r == &a ? smooth : detailed;
      const std::unique_ptr<TGraphic> back =
          format_of(output_format(format).graphic_class).read(ByteView(r->bytes), LoadOptions{});
      const double measured = 1 - structural_similarity(source, back->raster());
      EXPECT_LE(measured, kDefaultQualityDistance);
      EXPECT_DOUBLE_EQ(measured, r->distance);
      EXPECT_GE(r->quality, 1);
      EXPECT_LE(r->quality, 100);
    }
    EXPECT_LT(a.quality, b.quality);
  }
}

TEST(QualityAuto, AStricterDistanceNeverLowersTheQuality) {
  const Raster detailed = picture(25);
  int previous = 0;
  for (const double d : {0.1, 0.05, 0.02, 0.005}) {
    const EncodedOutput r = encode(detailed, OutputFormat::kJpeg, d);
    EXPECT_GE(r.quality, previous) << d;
    previous = r.quality;
  }
}

}  // namespace
}  // namespace velmora::engine
