// SPDX-License-Identifier: GPL-3.0-or-later
// Resampling with a choice of filter: the stretch's area averaging (the default, byte for byte
// stretch_draw), Lanczos-3 or the Catmull-Rom cubic, in the pictures' own sRGB values or in
// linear light, with an optional light sharpening after downscaling; and blending a picture with
// alpha onto a background colour.
#pragma once

#include <cstdint>

#include "picture/pixel_rect.h"
#include "picture/raster.h"

namespace velmora {

enum class Filter : uint8_t {
  kArea,        // coverage-weighted area averaging, as stretch_draw
  kLanczos3,    // sinc windowed by sinc, 3 lobes each side
  kCatmullRom,  // the cubic with B = 0, C = 1/2: sharp, passes through the samples
};

// The unsharp mask's amount when sharpening is asked for without one: light.
constexpr float kDefaultSharpen = 0.5f;

struct ResampleSettings {
  Filter filter = Filter::kArea;
  // Average light rather than sRGB values: decode to linear light (16 bits, or float with alpha
  // in use), filter, encode back.
  bool linear_light = false;
  // After downscaling, an unsharp mask of this amount with a radius under a pixel (a 3 x 3
  // Gaussian of sigma 0.5); 0 is off.
  float sharpen = 0;
  // For an output that keeps transparency: the area filter too averages a source with alpha in
  // use premultiplied and gives 32-bit straight alpha, instead of the stretch's picked pixels on
  // black. Other filters keep alpha anyway.
  bool keep_alpha = false;
  bool operator==(const ResampleSettings&) const = default;
};

// Whether SETTINGS draw with the stretch's own paths (the area filter in sRGB values), whose
// alpha path premultiplies onto black and picks pixels; every other setting averages alpha
// premultiplied and leaves it in the result for blend_onto. With keep_alpha, a source with alpha
// in use is averaged as by the other settings even where this holds.
bool draws_as_stretch(const ResampleSettings& settings);

// SOURCE resampled to WIDTH x HEIGHT (negative sides count as 0), proportions not kept.
// - Default settings: exactly stretch_draw (24-bit, black where nothing is drawn; a 32-bit
//   source with alpha in use premultiplied and picked, not averaged). With keep_alpha, a source
//   with alpha in use takes the separable path below instead.
// - Any other filter (or the area filter in linear light): separable; exact copy at equal size.
//   A 32-bit source with alpha in use is filtered premultiplied and the result is 32-bit with
//   straight (not premultiplied) alpha, for blend_onto to put onto a background later; other
//   sources give 24-bit.
// Throws EOutOfMemory when the result cannot be allocated (`max_bytes` caps it) and
// EInvalidGraphic for pixel data shorter than the picture.
Raster resample(const Raster& source, int32_t width, int32_t height,
                const ResampleSettings& settings = {},
                size_t max_bytes = LoadOptions{}.max_raster_bytes);

// The same for the part PART of SOURCE, as if that part were the whole picture (the crop of a
// fill, read in place rather than copied); what lies outside the source is left out of PART.
// Sharpening counts as after downscaling when the result is smaller than PART.
Raster resample(const Raster& source, const PixelRect& part, int32_t width, int32_t height,
                const ResampleSettings& settings,
                size_t max_bytes = LoadOptions{}.max_raster_bytes);

// How the colour channels of a 32-bit raster relate to its alpha.
enum class AlphaForm : uint8_t { kStraight, kPremultiplied };

// A 24-bit raster of SOURCE's size: a 32-bit SOURCE composed over the colour BACKGROUND
// (0xRRGGBB) by its alpha, in sRGB values as the picture's pixels are; a 24-bit SOURCE copied.
// Throws EOutOfMemory.
Raster blend_onto(const Raster& source, uint32_t background, AlphaForm form,
                  size_t max_bytes = LoadOptions{}.max_raster_bytes);

}  // namespace velmora
