// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/size_picture.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "picture/detail.h"
#include "picture/resample.h"
#include "picture/resize.h"

namespace velmora::engine {
namespace {

// SCALED on a canvas of the plan's size at the plan's offset. The margins are the colour
// BACKGROUND on a 24-bit canvas, or with KEEP_ALPHA clear (transparent black) on a 32-bit one, which
// then holds a 24-bit SCALED as opaque.
Raster on_canvas(Raster scaled, const SizingPlan& plan, uint32_t background, bool keep_alpha,
                 size_t max_bytes) {
  if (plan.canvas_width == scaled.width && plan.canvas_height == scaled.height) return scaled;
  const PixelFormat format = keep_alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24;
  Raster canvas = Raster::allocate_for_overwrite(plan.canvas_width, plan.canvas_height, format,
                                                 max_bytes, "pad");
  if (canvas.empty()) return canvas;
  uint8_t* p = canvas.pixels.data();
  if (keep_alpha) {
    std::memset(p, 0, canvas.pixels.size());
  } else {
    const uint8_t rgb[3] = {uint8_t(background >> 16), uint8_t(background >> 8),
                            uint8_t(background)};
    for (size_t i = 0; i < canvas.pixels.size(); i += 3) std::memcpy(p + i, rgb, 3);
  }
  // The plan places the scaled picture wholly inside; the cut only guards the copy.
  const PixelRect at = inside({plan.offset_x, plan.offset_y, scaled.width, scaled.height},
                              canvas.width, canvas.height);
  const int sc = scaled.channels(), cc = canvas.channels();
  for (int32_t y = 0; y < at.height; ++y) {
    uint8_t* to = canvas.row(at.y + y) + size_t(at.x) * size_t(cc);
    const uint8_t* from = scaled.row(y);
    if (sc == cc) {
      std::memcpy(to, from, size_t(at.width) * size_t(cc));
      continue;
    }
    for (int32_t x = 0; x < at.width; ++x, to += 4, from += 3) {
      std::memcpy(to, from, 3);
      to[3] = 255;
    }
  }
  return canvas;
}

// RECT of a picture of FULL's size, mapped onto the same picture decoded at WIDTH x HEIGHT: each
// edge scaled and rounded to nearest, at least one pixel wide and high, and inside.
PixelRect onto_decoded(const PixelRect& rect, Size full, int32_t width, int32_t height) {
  auto map = [](int32_t v, int32_t from, int32_t to) {
    return int32_t((int64_t(v) * to + from / 2) / from);
  };
  int32_t x0 = map(rect.x, full.width, width), x1 = map(rect.x + rect.width, full.width, width);
  int32_t y0 = map(rect.y, full.height, height), y1 = map(rect.y + rect.height, full.height, height);
  x0 = std::min(x0, width - 1);
  y0 = std::min(y0, height - 1);
  return {x0, y0, std::max(x1, x0 + 1) - x0, std::max(y1, y0 + 1) - y0};
}

}  // namespace

SizingPlan place_sizing(const Raster& source, const SizeRule& rule, Size full) {
  const bool reduced = full.width > 0 && full.height > 0 && !source.empty() &&
                       (full.width != source.width || full.height != source.height);
  // The rule gives the file's full-size picture its sizes; a picture decoded smaller is the same
  // picture, so only the crop window is carried over onto it.
  SizingPlan plan = reduced ? plan_sizing(full.width, full.height, rule)
                            : plan_sizing(source.width, source.height, rule);
  if (reduced) plan.crop = onto_decoded(plan.crop, full, source.width, source.height);
  const bool cropped = plan.crop.width < source.width || plan.crop.height < source.height;
  if (rule.mode == SizeMode::kFill && rule.anchor == CropAnchor::kSmart && cropped &&
      !source.empty()) {
    const WindowOrigin at = most_detailed_window(source, plan.crop.width, plan.crop.height);
    plan = move_crop(plan, source.width, source.height, at.x, at.y);
  }
  return plan;
}

Raster size_picture(const Raster& source, const SizeRule& rule, const Settings& settings,
                    size_t max_bytes, Size full, bool keep_alpha) {
  const SizingPlan plan = place_sizing(source, rule, full);
  ResampleSettings filter = settings.resampling();
  filter.keep_alpha = keep_alpha;
  Raster scaled =
      resample(source, plan.crop, plan.scaled_width, plan.scaled_height, filter, max_bytes);
  if (scaled.format == PixelFormat::kRgba32 && !keep_alpha) {
    // Only a filter other than the stretch's leaves alpha, averaged; the background takes it.
    scaled = blend_onto(scaled, settings.background, AlphaForm::kStraight, max_bytes);
  }
  return on_canvas(std::move(scaled), plan, settings.background, keep_alpha, max_bytes);
}

bool size_picture_into(TImage& source, TImage& target, const SizeRule& rule,
                       const Settings& settings, Size full, bool keep_alpha) {
  return resize_picture_drawn(source, target,
                              [&rule, &settings, full, keep_alpha](const Raster& from) {
    return size_picture(from, rule, settings, LoadOptions{}.max_raster_bytes, full, keep_alpha);
  });
}

}  // namespace velmora::engine
