#include "engine/size_picture.h"

#include <cstring>
#include <utility>

#include "picture/detail.h"
#include "picture/resample.h"
#include "picture/resize.h"

namespace velmora::engine {
namespace {

// SCALED (24-bit) on a canvas of the plan's size in the colour BACKGROUND, at the plan's offset.
Raster on_canvas(Raster scaled, const SizingPlan& plan, uint32_t background, size_t max_bytes) {
  if (plan.canvas_width == scaled.width && plan.canvas_height == scaled.height) return scaled;
  Raster canvas = Raster::allocate_for_overwrite(plan.canvas_width, plan.canvas_height,
                                                 PixelFormat::kRgb24, max_bytes, "pad");
  if (canvas.empty()) return canvas;
  const uint8_t rgb[3] = {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)};
  uint8_t* p = canvas.pixels.data();
  for (size_t i = 0; i < canvas.pixels.size(); i += 3) std::memcpy(p + i, rgb, 3);
  // The plan places the scaled picture wholly inside; the cut only guards the copy.
  const PixelRect at = inside({plan.offset_x, plan.offset_y, scaled.width, scaled.height},
                              canvas.width, canvas.height);
  for (int32_t y = 0; y < at.height; ++y) {
    std::memcpy(canvas.row(at.y + y) + size_t(at.x) * 3, scaled.row(y), size_t(at.width) * 3);
  }
  return canvas;
}

}  // namespace

SizingPlan place_sizing(const Raster& source, const SizeRule& rule) {
  SizingPlan plan = plan_sizing(source.width, source.height, rule);
  const bool cropped = plan.crop.width < source.width || plan.crop.height < source.height;
  if (rule.mode == SizeMode::kFill && rule.anchor == CropAnchor::kSmart && cropped &&
      !source.empty()) {
    const WindowOrigin at = most_detailed_window(source, plan.crop.width, plan.crop.height);
    plan = move_crop(plan, source.width, source.height, at.x, at.y);
  }
  return plan;
}

Raster size_picture(const Raster& source, const SizeRule& rule, const Settings& settings,
                    size_t max_bytes) {
  const SizingPlan plan = place_sizing(source, rule);
  const ResampleSettings filter = settings.resampling();
  Raster scaled =
      resample(source, plan.crop, plan.scaled_width, plan.scaled_height, filter, max_bytes);
  if (scaled.format == PixelFormat::kRgba32) {
    // Only a filter other than the stretch's leaves alpha, averaged; the background takes it.
    scaled = blend_onto(scaled, settings.background, AlphaForm::kStraight, max_bytes);
  }
  return on_canvas(std::move(scaled), plan, settings.background, max_bytes);
}

bool size_picture_into(TImage& source, TImage& target, const SizeRule& rule,
                       const Settings& settings) {
  return resize_picture_drawn(source, target, [&rule, &settings](const Raster& from) {
    return size_picture(from, rule, settings);
  });
}

}  // namespace velmora::engine
