// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/detail.h"

#include <algorithm>
#include <new>
#include <vector>

#include "picture/errors.h"

namespace velmora {
namespace {

// Integer luma from the first three channels; the weights sum to 256, so the shift by 8 divides by
// their total.
inline int luma(const uint8_t* p) { return (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8; }

}  // namespace

WindowOrigin most_detailed_window(const Raster& source, int32_t width, int32_t height) {
  const int32_t sw = source.width, sh = source.height;
  if (source.empty() || (width >= sw && height >= sh)) return {};
  if (source.pixels.size() < source.stride() * size_t(sh)) {
    throw_invalid("detail", "pixel data shorter than the picture");
  }
  width = std::clamp(width, 1, sw);
  height = std::clamp(height, 1, sh);
  try {
    // Cells of CELL x CELL pixels, at most 512 along the longer side.
    const int32_t cell = std::max<int32_t>(1, (std::max(sw, sh) + 511) / 512);
    const int32_t gw = (sw + cell - 1) / cell, gh = (sh + cell - 1) / cell;
    // Summed energy with a zero row and column in front: sum[(gy) * (gw + 1) + gx].
    std::vector<int64_t> sum(size_t(gw + 1) * size_t(gh + 1), 0);
    std::vector<int64_t> energy(size_t(gw) * size_t(gh), 0);
    const int ch = source.channels();
    // Each pixel's energy goes to the cell holding it; the last row and column lack a neighbour
    // and add only the difference they have.
    for (int32_t y = 0; y < sh; ++y) {
      const uint8_t* row = source.row(y);
      const uint8_t* below = y + 1 < sh ? source.row(y + 1) : nullptr;
      int64_t* cells = energy.data() + size_t(y / cell) * size_t(gw);
      for (int32_t x = 0; x < sw; ++x) {
        const int here = luma(row + size_t(x) * size_t(ch));
        int e = 0;
        if (x + 1 < sw) e += std::abs(luma(row + size_t(x + 1) * size_t(ch)) - here);
        if (below) e += std::abs(luma(below + size_t(x) * size_t(ch)) - here);
        cells[x / cell] += e;
      }
    }
    const size_t pitch = size_t(gw) + 1;
    // Each summed entry is the one above plus this cell row's running total, so any rectangle of
    // cells costs four reads.
    for (int32_t gy = 0; gy < gh; ++gy) {
      int64_t across = 0;
      for (int32_t gx = 0; gx < gw; ++gx) {
        across += energy[size_t(gy) * size_t(gw) + size_t(gx)];
        sum[size_t(gy + 1) * pitch + size_t(gx + 1)] = sum[size_t(gy) * pitch + size_t(gx + 1)] + across;
      }
    }
    // The window in cells, rounded to nearest and at least one cell.
    const int32_t ww = std::clamp((width + cell / 2) / cell, 1, gw);
    const int32_t wh = std::clamp((height + cell / 2) / cell, 1, gh);
    // Doubled so the centre stays an integer when the slack is odd; dx and dy below measure each
    // candidate in the same units.
    const int64_t cx = gw - ww, cy = gh - wh;  // twice the centred origin
    int64_t best = -1, best_distance = 0;
    WindowOrigin origin;
    for (int32_t gy = 0; gy + wh <= gh; ++gy) {
      for (int32_t gx = 0; gx + ww <= gw; ++gx) {
        const int64_t e = sum[size_t(gy + wh) * pitch + size_t(gx + ww)] -
                          sum[size_t(gy) * pitch + size_t(gx + ww)] -
                          sum[size_t(gy + wh) * pitch + size_t(gx)] + sum[size_t(gy) * pitch + size_t(gx)];
        const int64_t dx = 2 * int64_t(gx) - cx, dy = 2 * int64_t(gy) - cy;
        const int64_t distance = dx * dx + dy * dy;
        // Ties go to the window nearest the centre; at equal distance the first found, scanning
        // from the top left, stays.
        if (e > best || (e == best && distance < best_distance)) {
          best = e;
          best_distance = distance;
          origin = {gx * cell, gy * cell};
        }
      }
    }
    // Best is 0 only when every cell holds no energy, as on a flat picture; at least one window
    // always fits, so -1 cannot remain.
    if (best <= 0) {
      // No detail anywhere: the centre.
      return {(sw - width) / 2, (sh - height) / 2};
    }
    // Many windows may hold the same detail whole: centre the window on where the energy of
    // the best one lies.
    const int32_t bx = origin.x / cell, by = origin.y / cell;
    // Energy-weighted centroid of the best window's cells, each counted at its middle; best is
    // that window's total, hence the divisor.
    double mx = 0, my = 0;
    for (int32_t gy = by; gy < by + wh; ++gy) {
      for (int32_t gx = bx; gx < bx + ww; ++gx) {
        const double e = double(energy[size_t(gy) * size_t(gw) + size_t(gx)]);
        mx += e * (double(gx) + 0.5);
        my += e * (double(gy) + 0.5);
      }
    }
    // Scaled back to pixels and centred on the centroid, then clamped into the picture, so it can
    // differ from the best cell origin.
    origin.x = int32_t(mx / double(best) * cell) - width / 2;
    origin.y = int32_t(my / double(best) * cell) - height / 2;
    origin.x = std::clamp(origin.x, 0, sw - width);
    origin.y = std::clamp(origin.y, 0, sh - height);
    return origin;
  } catch (const std::bad_alloc&) {
    // Grid allocation failure becomes the library's out-of-memory error.
    throw EOutOfMemory("detail: out of memory");
  }
}

}  // namespace velmora
