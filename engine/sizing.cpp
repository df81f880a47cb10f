// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/sizing.h"

#include <algorithm>
#include <limits>

#include "picture/checked.h"

namespace velmora::engine {
namespace {

// round(a * b / c) for non-negative a, b and positive c, as a side in pixels.
int32_t scaled_side(int64_t a, int64_t b, int64_t c) {
  // a and b are below 2^31, so 2ab + c fits 64 bits.
  const int64_t v = (2 * a * b + c) / (2 * c);
  // The rounded quotient can pass the 32-bit range even though the operands fit, so it is checked
  // here rather than truncated by the cast.
  if (v > std::numeric_limits<int32_t>::max()) throw EIntOverflow();
  return int32_t(v);
}

// The side that follows, at least 1 when its target side is.
int32_t following(int64_t side, int64_t target, int64_t of) {
  // For example, a side of 3000 following a 4000 side scaled to 800 gives (4800000 + 4000) / 8000,
  // which is 600.
  const int32_t v = scaled_side(side, target, of);
  // A sliver such as 1 x 10000 scaled to a width of 100 would round its other side to 0; the floor
  // of 1 keeps it drawable, while a target of 0 still gives 0.
  return target > 0 ? std::max(v, 1) : v;
}

SizingPlan whole_source(int32_t sw, int32_t sh, int32_t w, int32_t h) {
  SizingPlan p;
  p.crop = {0, 0, sw, sh};
  p.scaled_width = p.canvas_width = w;
  p.scaled_height = p.canvas_height = h;
  return p;
}

}  // namespace

// Negative source sides and rule values are clamped to 0 first, so every branch below works with
// non-negative numbers.
SizingPlan plan_sizing(int32_t sw, int32_t sh, const SizeRule& rule) {
  sw = std::max(sw, 0);
  sh = std::max(sh, 0);
  const int32_t w = std::max(rule.width, 0), h = std::max(rule.height, 0);
  const int32_t edge = std::max(rule.edge, 0);
  const bool empty = sw == 0 || sh == 0;
  switch (rule.mode) {
    case SizeMode::kExact:
      // Each side is capped by the source's separately; an empty source has nothing to compare
      // against and keeps the requested canvas.
      if (rule.shrink_only && !empty) return whole_source(sw, sh, std::min(w, sw), std::min(h, sh));
      return whole_source(sw, sh, w, h);
    case SizeMode::kPercent: {
      const Size s = percent_of(sw, sh, rule.percent);
      if (rule.shrink_only) return whole_source(sw, sh, std::min(s.width, sw), std::min(s.height, sh));
      return whole_source(sw, sh, s.width, s.height);
    }
    case SizeMode::kFit: {
      const Size s = fit_inside(sw, sh, w, h, rule.shrink_only);
      return whole_source(sw, sh, s.width, s.height);
    }
    case SizeMode::kPad: {
      // The scaled size starts at 0 x 0, so an empty source yields the full canvas with nothing
      // placed on it.
      SizingPlan p = whole_source(sw, sh, 0, 0);
      p.canvas_width = w;
      p.canvas_height = h;
      if (empty) return p;
      const Size s = fit_inside(sw, sh, w, h, rule.shrink_only);
      p.scaled_width = s.width;
      p.scaled_height = s.height;
      // Integer halving puts an odd leftover pixel on the right or bottom, e.g. a canvas of 101
      // around 100 gives offset 0.
      p.offset_x = (w - p.scaled_width) / 2;
      p.offset_y = (h - p.scaled_height) / 2;
      return p;
    }
    case SizeMode::kFill: {
      if (empty) {
        SizingPlan p = whole_source(sw, sh, w, h);
        p.crop = {};
        return p;
      }
      // Never enlarging, the canvas is the part of the target the source covers at its size.
      const int32_t cw = rule.shrink_only ? std::min(w, sw) : w;
      const int32_t ch = rule.shrink_only ? std::min(h, sh) : h;
      SizingPlan p = whole_source(sw, sh, cw, ch);
      if (cw == 0 || ch == 0) return p;
      // The largest window of the canvas's proportions inside the source, centred.
      if (int64_t(sw) * ch > int64_t(sh) * cw) {
        p.crop.width = std::min(sw, following(sh, cw, ch));
      } else {
        p.crop.height = std::min(sh, following(sw, ch, cw));
      }
      p.crop.x = (sw - p.crop.width) / 2;
      p.crop.y = (sh - p.crop.height) / 2;
      return p;
    }
    case SizeMode::kLongEdge:
    case SizeMode::kShortEdge:
    case SizeMode::kWidth:
    case SizeMode::kHeight: {
      if (empty) return whole_source(sw, sh, 0, 0);
      bool by_width = rule.mode == SizeMode::kWidth;
      // A square source counts as by width for both the long and the short edge.
      if (rule.mode == SizeMode::kLongEdge) by_width = sw >= sh;
      if (rule.mode == SizeMode::kShortEdge) by_width = sw <= sh;
      const int32_t side = by_width ? sw : sh;
      if (rule.shrink_only && side <= edge) return whole_source(sw, sh, sw, sh);
      return by_width ? whole_source(sw, sh, edge, following(sh, edge, sw))
                      : whole_source(sw, sh, following(sw, edge, sh), edge);
    }
  }
  // Reached only for a mode value outside the enumeration.
  return whole_source(sw, sh, w, h);
}

std::optional<Size> fixed_canvas(const SizeRule& rule) {
  const Size box{std::max(rule.width, 0), std::max(rule.height, 0)};
  switch (rule.mode) {
    case SizeMode::kPad: return box;
    case SizeMode::kExact:
    case SizeMode::kFill:
      // Under shrink_only the canvas is capped by the source's own size, so no fixed answer
      // exists.
      if (!rule.shrink_only) return box;
      return std::nullopt;
    case SizeMode::kPercent:
    case SizeMode::kFit:
    case SizeMode::kLongEdge:
    case SizeMode::kShortEdge:
    case SizeMode::kWidth:
    case SizeMode::kHeight: break;
  }
  return std::nullopt;
}

SizingPlan move_crop(SizingPlan plan, int32_t sw, int32_t sh, int32_t x, int32_t y) {
  // The max keeps the upper bound non-negative, so the clamp's range stays valid even when the
  // crop is as large as the source.
  plan.crop.x = std::clamp(x, 0, std::max(sw - plan.crop.width, 0));
  plan.crop.y = std::clamp(y, 0, std::max(sh - plan.crop.height, 0));
  return plan;
}

}  // namespace velmora::engine
