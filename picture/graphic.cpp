// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/graphic.h"

#include <cstdint>

namespace velmora {

size_t choose_current_image(const IconSet& entries, int32_t requested_width,
                            int32_t requested_height, int screen_depth) {
  // With no entries the loop never runs and 0 comes back.
  size_t best = 0;
  for (size_t i = 1; i < entries.size(); ++i) {
    const Raster& a = entries[i].raster;
    const Raster& b = entries[best].raster;
    // 64-bit differences: sides are at most 2^31 - 1, so no difference overflows.
    auto dist = [](int64_t x, int64_t y) { return x > y ? x - y : y - x; };
    int64_t dw_a = dist(a.width, requested_width), dw_b = dist(b.width, requested_width);
    if (dw_a != dw_b) {
      if (dw_a < dw_b) best = i;
      // A difference in width decides alone; heights are compared only on equal widths.
      continue;
    }
    int64_t dh_a = dist(a.height, requested_height), dh_b = dist(b.height, requested_height);
    if (dh_a != dh_b) {
      if (dh_a < dh_b) best = i;
      continue;
    }
    if (dist(a.bits_per_pixel, screen_depth) < dist(b.bits_per_pixel, screen_depth)) best = i;
  }
  return best;
}

}  // namespace velmora
