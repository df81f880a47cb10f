// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/background.h"

#include <utility>

#include "picture/output_formats.h"
#include "picture/resample.h"

namespace velmora::engine {

// BLEND_ALPHA false leaves alpha to the filter.
static void put_on(Raster& raster, uint32_t background, size_t max_bytes, bool blend_alpha) {
  // A background of 0 returns at once, so black leaves the raster exactly as loaded, alpha and
  // mask included; an empty raster has nothing to paint.
  if (background == 0 || raster.empty()) return;
  // Only when the caller asks and the raster's alpha is in use is it composed here; otherwise
  // alpha passes through untouched.
  if (blend_alpha && uses_alpha(raster)) {
    Raster composed = blend_onto(raster, background, AlphaForm::kStraight, max_bytes);
    composed.bits_per_pixel = raster.bits_per_pixel;
    // The mask moves across before the assignment because the pass below reads raster.mask.
    composed.mask = std::move(raster.mask);
    composed.transparency = raster.transparency;
    composed.metadata = std::move(raster.metadata);
    raster = std::move(composed);
  }
  // Without a mask, composing was all there was to do.
  if (raster.mask.empty()) return;
  // 0xRRGGBB split into bytes: 0x336699 gives 0x33, 0x66, 0x99; the casts drop the higher bits.
  const uint8_t rgb[3] = {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)};
  const int channels = raster.channels();
  for (int32_t y = 0; y < raster.height; ++y) {
    uint8_t* row = raster.row(y);
    const uint8_t* mask = raster.mask_row(y);
    for (int32_t x = 0; x < raster.width; ++x) {
      // Unmasked pixels keep their colour; the mask holds one byte per pixel.
      if (!mask[x]) continue;
      uint8_t* px = row + size_t(x) * size_t(channels);
      px[0] = rgb[0];
      px[1] = rgb[1];
      px[2] = rgb[2];
      // With an alpha channel, a masked pixel is also made opaque so the colour shows.
      if (channels == 4) px[3] = 255;
    }
  }
}

void put_on_background(Raster& raster, uint32_t background, size_t max_bytes) {
  put_on(raster, background, max_bytes, true);
}

void put_on_background(Raster& raster, const Settings& settings, size_t max_bytes) {
  // Alpha is blended now only when the resampling draws as the stretch does; a filter that
  // averages alpha gets it straight and blends afterwards.
  put_on(raster, settings.background, max_bytes, draws_as_stretch(settings.resampling()));
}

void mask_to_alpha(Raster& raster, size_t max_bytes) {
  if (raster.mask.empty() || raster.empty()) return;
  const size_t n = size_t(raster.width) * size_t(raster.height);
  const uint8_t* mask = raster.mask.data();
  bool any = false;
  for (size_t i = 0; i < n && !any; ++i) any = mask[i] != 0;
  // With no masked pixel nothing changes and no 32-bit copy is made.
  if (!any) return;
  if (raster.format == PixelFormat::kRgb24) {
    // Every byte of the new raster is written by the loop below.
    Raster rgba = Raster::allocate_for_overwrite(raster.width, raster.height, PixelFormat::kRgba32,
                                                 max_bytes, "mask");
    const uint8_t* src = raster.pixels.data();
    uint8_t* dst = rgba.pixels.data();
    for (size_t i = 0; i < n; ++i) {
      // Pixel i sits at 3i in the source and 4i in the copy, with alpha made opaque.
      dst[i * 4] = src[i * 3];
      dst[i * 4 + 1] = src[i * 3 + 1];
      dst[i * 4 + 2] = src[i * 3 + 2];
      dst[i * 4 + 3] = 255;
    }
    rgba.bits_per_pixel = raster.bits_per_pixel;
    rgba.mask = std::move(raster.mask);
    rgba.transparency = raster.transparency;
    rgba.metadata = std::move(raster.metadata);
    raster = std::move(rgba);
  } else {
    // Alpha all 0 is no alpha in use (the colours of many 32-bit bitmaps): those pixels are opaque.
    bool all_zero = true;
    // The scan stops at the first non-zero alpha.
    for (size_t i = 0; i < n && all_zero; ++i) all_zero = raster.pixels.data()[i * 4 + 3] == 0;
    if (all_zero) {
      for (size_t i = 0; i < n; ++i) raster.pixels.data()[i * 4 + 3] = 255;
    }
  }
  uint8_t* p = raster.pixels.data();
  const uint8_t* m = raster.mask.data();
  // Both branches leave four bytes per pixel; a masked pixel's alpha becomes 0, so mask byte 1 for
  // pixel 1 clears byte 7.
  for (size_t i = 0; i < n; ++i) {
    if (m[i]) p[i * 4 + 3] = 0;
  }
}

}  // namespace velmora::engine
