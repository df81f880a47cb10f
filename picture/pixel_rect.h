// SPDX-License-Identifier: GPL-3.0-or-later
// A rectangle of pixels within a picture: the part of a source that a stretch or a filter reads.
#pragma once

#include <algorithm>
#include <cstdint>

namespace velmora {

struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The whole of a W x H picture (negative sides count as 0).
inline PixelRect whole_of(int32_t w, int32_t h) { return {0, 0, std::max(w, 0), std::max(h, 0)}; }

// RECT cut to the W x H picture: what lies outside is left out, so the result is empty or wholly
// inside. Sides are below 2^31 and summed in 64 bits.
inline PixelRect inside(const PixelRect& rect, int32_t w, int32_t h) {
  const int64_t x0 = std::clamp<int64_t>(rect.x, 0, std::max(w, 0));
  const int64_t y0 = std::clamp<int64_t>(rect.y, 0, std::max(h, 0));
  const int64_t x1 = std::clamp<int64_t>(int64_t(rect.x) + std::max(rect.width, 0), x0, std::max(w, 0));
  const int64_t y1 = std::clamp<int64_t>(int64_t(rect.y) + std::max(rect.height, 0), y0, std::max(h, 0));
  return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

}  // namespace velmora
