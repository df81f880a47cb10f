// SPDX-License-Identifier: GPL-3.0-or-later
// The separable fixed-point pass that the area stretch and the filters share, and the table of
// kernels it runs on (inside the picture layer; tests reach it to run every kernel).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "picture/pixel_rect.h"
#include "picture/raster.h"
#include "picture/stretch_kernel.h"

namespace velmora::stretch {

// The weights of one axis: destination pixel d takes `count[d]` source pixels from `first[d]`
// on, with the weights weight[offset[d]] onwards, summing to exactly 1 << bits.
struct AxisWeights {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<uint32_t> offset;
  std::vector<int16_t> weight;
};

// Both axes carry 14-bit weights. The reduced row between the two passes keeps `fraction_bits`
// bits below the unit: 7 for the area filter (its values stay within 0..255), 6 for filters with
// negative lobes, whose values may overshoot 0..255 and must still fit 16 signed bits.
constexpr int kWeightBits = 14;

// The kernels this processor can run: the plain one first, the fastest last.
std::span<const Kernel* const> runnable_kernels();
inline const Kernel& fastest_kernel() { return *runnable_kernels().back(); }

// Fills RESULT (24-bit, its size set) from the part WINDOW (wholly inside) of SOURCE (24- or
// 32-bit, alpha ignored): ROWS has one entry per destination row; COLUMNS one per destination
// column, or is null when the width does not change; both count source pixels from the
// window's corner. Throws std::bad_alloc.
void draw_separable(const Kernel& kernel, const Raster& source, const PixelRect& window,
                    Raster& result, const AxisWeights& rows, const AxisWeights* columns,
                    int fraction_bits);

// stretch_draw on the kernel given.
Raster stretch_draw_using(const Kernel& kernel, const Raster& source, int32_t width,
                          int32_t height, size_t max_bytes = LoadOptions{}.max_raster_bytes);

// stretch_draw of the part PART of SOURCE, as if that part were the whole picture; what lies
// outside the source is left out of PART first.
Raster stretch_window_using(const Kernel& kernel, const Raster& source, const PixelRect& part,
                            int32_t width, int32_t height,
                            size_t max_bytes = LoadOptions{}.max_raster_bytes);

// True when a 32-bit SOURCE (or its part WINDOW, wholly inside) has alpha in use: some alpha
// strictly between 0 and 255, or both 0 and 255 present.
bool has_real_alpha(const Raster& source);
bool has_real_alpha(const Raster& source, const PixelRect& window);

// Throws EInvalidGraphic when SOURCE's pixel data is shorter than its size says.
void check_source(const Raster& source);

}  // namespace velmora::stretch
