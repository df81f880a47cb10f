#include "engine/size_rule.h"

#include <algorithm>

#include "picture/checked.h"

namespace velmora::engine {

Size percent_of(int32_t width, int32_t height, int32_t percent) {
  Size s;
  s.width = checked_mul(width, percent) / 100;
  s.height = checked_mul(height, percent) / 100;
  return s;
}

Size fit_inside(int32_t width, int32_t height, int32_t box_w, int32_t box_h, bool shrink_only) {
  if (width <= 0 || height <= 0) return {};
  if (shrink_only && width <= box_w && height <= box_h) return {width, height};
  // Sides are below 2^31 and boxes at most a million, so every product fits 64 bits.
  const int64_t w = width, h = height, bw = box_w, bh = box_h;
  // Width-limited when bw / w <= bh / h; on a tie both sides fill the box.
  if (bw * h <= bh * w) {
    int64_t other = (h * bw * 2 + w) / (w * 2);  // h * bw / w, rounded to nearest
    return {box_w, int32_t(std::clamp<int64_t>(other, 1, bh))};
  }
  int64_t other = (w * bh * 2 + h) / (h * 2);
  return {int32_t(std::clamp<int64_t>(other, 1, bw)), box_h};
}

Size target_size(const SizeRule& rule, int32_t width, int32_t height) {
  switch (rule.mode) {
    case SizeMode::kExact: return {rule.width, rule.height};
    case SizeMode::kPercent: return percent_of(width, height, rule.percent);
    case SizeMode::kFit: return fit_inside(width, height, rule.width, rule.height, rule.shrink_only);
  }
  return {rule.width, rule.height};
}

}  // namespace velmora::engine
