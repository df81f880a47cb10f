#include "engine/background.h"

#include <utility>

#include "picture/resample.h"

namespace velmora::engine {
namespace {

bool alpha_in_use(const Raster& r) {
  if (r.format != PixelFormat::kRgba32) return false;
  const size_t n = size_t(r.width) * size_t(r.height);
  const uint8_t* p = r.pixels.data();
  for (size_t i = 0; i < n; ++i) {
    if (p[i * 4 + 3] != 255) return true;
  }
  return false;
}

}  // namespace

// BLEND_ALPHA false leaves alpha to the filter.
static void put_on(Raster& raster, uint32_t background, size_t max_bytes, bool blend_alpha) {
  if (background == 0 || raster.empty()) return;
  if (blend_alpha && alpha_in_use(raster)) {
    Raster composed = blend_onto(raster, background, AlphaForm::kStraight, max_bytes);
    composed.bits_per_pixel = raster.bits_per_pixel;
    composed.mask = std::move(raster.mask);
    composed.transparency = raster.transparency;
    composed.metadata = std::move(raster.metadata);
    raster = std::move(composed);
  }
  if (raster.mask.empty()) return;
  const uint8_t rgb[3] = {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)};
  const int channels = raster.channels();
  for (int32_t y = 0; y < raster.height; ++y) {
    uint8_t* row = raster.row(y);
    const uint8_t* mask = raster.mask_row(y);
    for (int32_t x = 0; x < raster.width; ++x) {
      if (!mask[x]) continue;
      uint8_t* px = row + size_t(x) * size_t(channels);
      px[0] = rgb[0];
      px[1] = rgb[1];
      px[2] = rgb[2];
      if (channels == 4) px[3] = 255;
    }
  }
}

void put_on_background(Raster& raster, uint32_t background, size_t max_bytes) {
  put_on(raster, background, max_bytes, true);
}

void put_on_background(Raster& raster, const Settings& settings, size_t max_bytes) {
  put_on(raster, settings.background, max_bytes, draws_as_stretch(settings.resampling()));
}

}  // namespace velmora::engine
