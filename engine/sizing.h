// SPDX-License-Identifier: GPL-3.0-or-later
// Sizing modes as geometry: from the source's size and a rule, which part of the source is used,
// the size it is stretched to, and where that lands on the output canvas. No pixels here; the
// "smart" crop's search for detail is picture/detail.h, and its answer moves the crop window.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/size_rule.h"
#include "picture/pixel_rect.h"

namespace velmora::engine {

using velmora::PixelRect;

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
// as the stretch of nothing is), the proportional modes give 0 x 0. The crop is always centred;
// a smart anchor moves it afterwards (move_crop). Throws EIntOverflow when a percentage or a
// side that follows does not fit 32 bits.
SizingPlan plan_sizing(int32_t source_width, int32_t source_height, const SizeRule& rule);

// The canvas plan_sizing gives every source under RULE when it does not depend on the source's
// size: an exact size or a fill's box unless shrink_only, and a pad's canvas always. Nothing for
// the other rules, whose output size only the picture tells.
std::optional<Size> fixed_canvas(const SizeRule& rule);

// PLAN with its crop window moved so that its top-left corner is as near (X, Y) as the source
// (SOURCE_WIDTH x SOURCE_HEIGHT) allows.
SizingPlan move_crop(SizingPlan plan, int32_t source_width, int32_t source_height, int32_t x,
                     int32_t y);

}  // namespace velmora::engine
