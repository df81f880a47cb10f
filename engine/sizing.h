// Sizing modes as geometry: from the source's size and a rule, which part of the source is used,
// the size it is stretched to, and where that lands on the output canvas. No pixels here; the
// "smart" crop's search for detail is picture/detail.h, and its answer moves the crop window.
#pragma once

#include <cstdint>

namespace velmora::engine {

enum class SizingMode : uint8_t {
  kStretch,    // exactly width x height, proportions not kept (the default)
  kFit,        // inside width x height, proportions kept
  kFill,       // covers width x height, proportions kept, the overflow cropped
  kPad,        // fitted inside width x height, on a canvas of width x height
  kLongEdge,   // the longer side becomes `edge`, the other follows
  kShortEdge,  // the shorter side becomes `edge`, the other follows
  kWidth,      // the width becomes `edge`, the height follows
  kHeight,     // the height becomes `edge`, the width follows
};

enum class CropAnchor : uint8_t {
  kCentre,  // the crop window of a fill is centred on the source
  kSmart,   // placed on the most detailed region (the caller searches, then moves the window)
};

struct SizingRule {
  SizingMode mode = SizingMode::kStretch;
  int32_t width = 0;   // stretch, fit, fill, pad; negative counts as 0
  int32_t height = 0;  // stretch, fit, fill, pad; negative counts as 0
  int32_t edge = 0;    // long edge, short edge, width, height; negative counts as 0
  CropAnchor anchor = CropAnchor::kCentre;
  // Never enlarge: a picture already small enough keeps its size (for stretch, each side
  // separately; for fill, the part of the target it covers; for pad, on the full canvas).
  bool shrink_only = false;
};

struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

struct SizingPlan {
  PixelRect crop;          // the part of the source that is stretched (all of it unless fill)
  int32_t scaled_width = 0;   // the size the crop is stretched to
  int32_t scaled_height = 0;
  int32_t canvas_width = 0;   // the output picture's size
  int32_t canvas_height = 0;
  int32_t offset_x = 0;    // where the stretched crop lands on the canvas (pad centres it)
  int32_t offset_y = 0;
  bool operator==(const SizingPlan&) const = default;
};

// The plan for a source of SOURCE_WIDTH x SOURCE_HEIGHT (negative counts as 0). A side that
// follows proportionally is rounded to nearest and is at least 1 while its target is at least 1.
// An empty source has nothing to scale: stretch, fill and pad still give their canvas (black,
// as the stretch of nothing is), the proportional modes give 0 x 0. Throws EIntOverflow when a
// side that follows does not fit 32 bits.
SizingPlan plan_sizing(int32_t source_width, int32_t source_height, const SizingRule& rule);

// PLAN with its crop window moved so that its top-left corner is as near (X, Y) as the source
// (SOURCE_WIDTH x SOURCE_HEIGHT) allows.
SizingPlan move_crop(SizingPlan plan, int32_t source_width, int32_t source_height, int32_t x,
                     int32_t y);

}  // namespace velmora::engine
