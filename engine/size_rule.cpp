// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/size_rule.h"

#include <algorithm>

#include "engine/sizing.h"
#include "picture/checked.h"

namespace velmora::engine {

Size percent_of(int32_t width, int32_t height, int32_t percent) {
  Size s;
  s.width = checked_mul(width, percent) / 100;
  s.height = checked_mul(height, percent) / 100;
  return s;
}

Size fit_inside(int32_t width, int32_t height, int32_t box_w, int32_t box_h, bool shrink_only) {
  if (width <= 0 || height <= 0 || box_w <= 0 || box_h <= 0) return {};
  if (shrink_only && width <= box_w && height <= box_h) return {width, height};
  // Sides and boxes are below 2^31: a product of two fits 64 bits, twice it may not.
  const int64_t w = width, h = height, bw = box_w, bh = box_h;
  using Wide = __int128;
  // Width-limited when bw / w <= bh / h; on a tie both sides fill the box.
  if (bw * h <= bh * w) {
    const Wide other = (Wide(h) * bw * 2 + w) / (Wide(w) * 2);  // h * bw / w, rounded to nearest
    return {box_w, int32_t(std::clamp<Wide>(other, 1, bh))};
  }
  const Wide other = (Wide(w) * bh * 2 + h) / (Wide(h) * 2);
  return {int32_t(std::clamp<Wide>(other, 1, bw)), box_h};
}

Size target_size(const SizeRule& rule, int32_t width, int32_t height) {
  const SizingPlan plan = plan_sizing(width, height, rule);
  return {plan.canvas_width, plan.canvas_height};
}

SizeRule rule_for_target(SizeMode mode, int32_t width, int32_t height, bool shrink_only,
                         CropAnchor anchor) {
  SizeRule rule{.mode = mode, .width = width, .height = height, .shrink_only = shrink_only,
                .anchor = anchor};
  switch (mode) {
    case SizeMode::kPercent: rule.mode = SizeMode::kExact; break;
    case SizeMode::kLongEdge: rule.edge = std::max(width, height); break;
    case SizeMode::kShortEdge: rule.edge = std::min(width, height); break;
    case SizeMode::kWidth: rule.edge = width; break;
    case SizeMode::kHeight: rule.edge = height; break;
    case SizeMode::kExact:
    case SizeMode::kFit:
    case SizeMode::kFill:
    case SizeMode::kPad: break;
  }
  return rule;
}

}  // namespace velmora::engine
