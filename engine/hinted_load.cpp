// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/hinted_load.h"

#include <cstdint>

#include "engine/sizing.h"

namespace velmora::engine {

HintedLoad::HintedLoad(const SizeRule& rule, bool fast, LoadOptions& options) : rule_(rule) {
  if (!fast) return;
  options.decode_hint_for = [this](int32_t width, int32_t height) {
    full_ = Size{width, height};
    return hint_of(rule_, width, height);
  };
}

DecodeHint HintedLoad::hint_of(const SizeRule& rule, int32_t width, int32_t height) {
  SizingPlan plan;
  try {
    plan = plan_sizing(width, height, rule);
  } catch (...) {
    return {};
  }
  if (plan.canvas_width < 1 || plan.canvas_height < 1 || plan.crop.width < 1 || plan.crop.height < 1 ||
      plan.scaled_width < 1 || plan.scaled_height < 1) {
    return {};
  }
  // The whole picture at the scale its crop is stretched by (a fill crops what overflows, a pad
  // scales the picture smaller than its canvas): the pixels the output is made from.
  const int64_t w = (int64_t(plan.scaled_width) * width + plan.crop.width - 1) / plan.crop.width;
  const int64_t h = (int64_t(plan.scaled_height) * height + plan.crop.height - 1) / plan.crop.height;
  if (w > INT32_MAX || h > INT32_MAX) return {};
  return {int32_t(w), int32_t(h)};
}

}  // namespace velmora::engine
