// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/orientation.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "picture/checked.h"
#include "picture/cpu_features.h"
#include "picture/errors.h"
#include "picture/orient_kernel.h"

namespace velmora {
namespace orient {

std::span<const Kernel* const> runnable_kernels() {
#ifdef VELMORA_KERNELS_X86
  static const KernelTable<Kernel> table(kPlainKernel, &kAvx2Kernel);
#else
  static const KernelTable<Kernel> table(kPlainKernel, nullptr);
#endif
  return table.kernels();
}

}  // namespace orient

namespace {

// The source is moved in strips of this many rows: each of a strip's columns becomes a run of one
// row of the result, and long runs visit each row's memory seldom (see the JPEG decoder's strip).
constexpr int32_t kStripRows = 256;

void place(const orient::Kernel& kernel, const uint8_t* strip, size_t strip_stride, int32_t first,
           int32_t rows, int32_t w, int32_t h, int channels, int orientation, uint8_t* out) {
  const ptrdiff_t p = channels;
  const ptrdiff_t in_stride = ptrdiff_t(strip_stride);
  if (!swaps_sides(orientation)) {
    // 2, 3, 4: each row goes whole to its row of the result, mirrored for 2 and 3.
    const ptrdiff_t stride = ptrdiff_t(w) * p;
    const bool mirror = orientation == 2 || orientation == 3;
    const bool flip = orientation == 3 || orientation == 4;
    for (int32_t i = 0; i < rows; ++i) {
      const int32_t sy = first + i;
      uint8_t* to = out + (flip ? h - 1 - sy : sy) * stride;
      const uint8_t* from = strip + i * in_stride;
      if (mirror) {
        kernel.mirror(from, to, w, channels);
      } else {
        std::memcpy(to, from, size_t(stride));
      }
    }
    return;
  }
  // 5 to 8: the result is H wide and W high; stored column sx becomes row sx (5, 6) or W-1-sx
  // (7, 8), and the strip's row i becomes column FIRST+i of that row (5, 8) or, turned back to
  // front, column H-1-FIRST-i (6, 7). Both mirrors are walks backwards: the strip from its last
  // row, the result from its last row, so one transpose serves all four.
  const ptrdiff_t out_stride = ptrdiff_t(h) * p;
  const bool from_right = orientation == 7 || orientation == 8;
  const bool back_to_front = orientation == 6 || orientation == 7;
  const uint8_t* from = back_to_front ? strip + (rows - 1) * in_stride : strip;
  const ptrdiff_t from_stride = back_to_front ? -in_stride : in_stride;
  const int32_t column = back_to_front ? h - first - rows : first;
  uint8_t* to = out + (from_right ? (w - 1) * out_stride : 0) + column * p;
  kernel.transpose(from, from_stride, to, from_right ? -out_stride : out_stride, rows, w, channels);
}

// Turns a whole plane of W x H pixels of CHANNELS bytes from SRC into DST, strip by strip.
void reorient(const uint8_t* src, int channels, int32_t w, int32_t h, int orientation,
              uint8_t* dst) {
  const orient::Kernel& kernel = orient::fastest_kernel();
  const size_t stride = size_t(w) * size_t(channels);
  for (int32_t y = 0; y < h; y += kStripRows) {
    const int32_t rows = std::min(kStripRows, h - y);
    place(kernel, src + size_t(y) * stride, stride, y, rows, w, h, channels, orientation, dst);
  }
}

}  // namespace

void apply_orientation(Raster& raster, int orientation, size_t max_bytes, const char* format) {
  if (orientation < 2 || orientation > 8 || raster.empty()) {
    if (orientation >= 1 && orientation <= 8) raster.metadata.orientation = 1;
    return;
  }
  const int32_t w = raster.width;
  const int32_t h = raster.height;
  // The result is written once into a fresh raster: cheaper than exchanging pixels in place, and
  // both buffers are had before anything changes, so a failure leaves the raster as it was.
  if (raster.pixels.size() > max_bytes) {
    throw EOutOfMemory(std::string(format) + ": picture too large to turn upright");
  }
  PixelBuffer pixels = PixelBuffer::for_overwrite(raster.pixels.size());
  PixelBuffer mask;
  if (!raster.mask.empty()) mask = PixelBuffer::for_overwrite(raster.mask.size());
  reorient(raster.pixels.data(), raster.channels(), w, h, orientation, pixels.data());
  if (!mask.empty()) reorient(raster.mask.data(), 1, w, h, orientation, mask.data());
  raster.pixels = std::move(pixels);
  if (!mask.empty()) raster.mask = std::move(mask);
  if (swaps_sides(orientation)) std::swap(raster.width, raster.height);
  raster.metadata.orientation = 1;
}

void place_oriented_strip(const uint8_t* strip, size_t strip_stride, int32_t first_row,
                          int32_t rows, int32_t stored_width, int32_t stored_height, int channels,
                          int orientation, uint8_t* out) {
  place(orient::fastest_kernel(), strip, strip_stride, first_row, rows, stored_width,
        stored_height, channels, orientation, out);
}

void mirror_row(uint8_t* row, int32_t count, int channels) {
  orient::fastest_kernel().mirror_in_place(row, count, channels);
}

void orient_upright(Raster& raster, size_t max_bytes, const char* format) {
  if (raster.metadata.orientation_applied) return;
  apply_orientation(raster, raster.metadata.orientation, max_bytes, format);
}

}  // namespace velmora
