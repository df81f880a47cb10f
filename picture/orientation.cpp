#include "picture/orientation.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "picture/checked.h"
#include "picture/errors.h"

namespace velmora {
namespace {

// The source is moved in strips of this many rows: a strip stays in the cache while each of its
// columns becomes a short run of one row of the result, and consecutive strips write neighbouring
// runs, so the rows of the result stay in the cache between strips too.
constexpr int32_t kStripRows = 16;
// Columns of a strip moved together by a quarter turn (see place_strip_of).
constexpr int32_t kTileColumns = 16;

// Copies N pixels of P bytes from SRC to DST, mirrored when REVERSE.
template <size_t P>
inline void copy_run(uint8_t* dst, const uint8_t* src, int32_t n, bool reverse) {
  if (!reverse) {
    std::memcpy(dst, src, size_t(n) * P);
    return;
  }
  const uint8_t* s = src + size_t(n - 1) * P;
  for (int32_t i = 0; i < n; ++i, dst += P, s -= P) std::memcpy(dst, s, P);
}

template <size_t P>
void place_strip_of(const uint8_t* strip, size_t strip_stride, int32_t first, int32_t rows,
                    int32_t w, int32_t h, int orientation, uint8_t* out) {
  if (!swaps_sides(orientation)) {
    // 2, 3, 4: each row goes whole to its row of the result, mirrored for 2 and 3.
    const size_t stride = size_t(w) * P;
    const bool mirror = orientation == 2 || orientation == 3;
    const bool flip = orientation == 3 || orientation == 4;
    for (int32_t i = 0; i < rows; ++i) {
      const int32_t sy = first + i;
      const int32_t oy = flip ? h - 1 - sy : sy;
      copy_run<P>(out + size_t(oy) * stride, strip + size_t(i) * strip_stride, w, mirror);
    }
    return;
  }
  // 5 to 8: the result is H wide and W high; stored column sx becomes row sx (5, 6) or W-1-sx
  // (7, 8), and the strip's row i becomes column FIRST+i of that row (5, 8) or, turned back to
  // front, column H-1-FIRST-i (6, 7). The strip is moved in tiles of kTileColumns columns, row by
  // row: each row of a tile is one short read, and the writes go to only kTileColumns rows of the
  // result, so the pages in use at a time stay few (a column read straight down the strip would
  // touch one page per row and miss the address cache on nearly every pixel).
  const size_t out_stride = size_t(h) * P;
  const bool from_right = orientation == 7 || orientation == 8;
  const bool back_to_front = orientation == 6 || orientation == 7;
  for (int32_t x0 = 0; x0 < w; x0 += kTileColumns) {
    const int32_t x1 = std::min(w, x0 + kTileColumns);
    for (int32_t i = 0; i < rows; ++i) {
      const int32_t column = back_to_front ? h - 1 - first - i : first + i;
      const uint8_t* src = strip + size_t(i) * strip_stride + size_t(x0) * P;
      uint8_t* dst = out + size_t(column) * P;
      if (from_right) {
        for (int32_t sx = x0; sx < x1; ++sx, src += P) {
          std::memcpy(dst + size_t(w - 1 - sx) * out_stride, src, P);
        }
      } else {
        for (int32_t sx = x0; sx < x1; ++sx, src += P) {
          std::memcpy(dst + size_t(sx) * out_stride, src, P);
        }
      }
    }
  }
}

void place(const uint8_t* strip, size_t strip_stride, int32_t first, int32_t rows, int32_t w,
           int32_t h, int channels, int orientation, uint8_t* out) {
  switch (channels) {
    case 1: place_strip_of<1>(strip, strip_stride, first, rows, w, h, orientation, out); break;
    case 3: place_strip_of<3>(strip, strip_stride, first, rows, w, h, orientation, out); break;
    default: place_strip_of<4>(strip, strip_stride, first, rows, w, h, orientation, out); break;
  }
}

// Turns a whole plane of W x H pixels of CHANNELS bytes from SRC into DST, strip by strip.
void reorient(const uint8_t* src, int channels, int32_t w, int32_t h, int orientation,
              uint8_t* dst) {
  const size_t stride = size_t(w) * size_t(channels);
  for (int32_t y = 0; y < h; y += kStripRows) {
    const int32_t rows = std::min(kStripRows, h - y);
    place(src + size_t(y) * stride, stride, y, rows, w, h, channels, orientation, dst);
  }
}

// Below this the advice is not worth a system call.
constexpr size_t kLargeBuffer = size_t{4} << 20;

// The result of a quarter turn is written once, everywhere: huge pages spare most of the page
// faults of a fresh buffer. Only advice.
void advise_huge_pages(uint8_t* p, size_t size) {
  if (size < kLargeBuffer) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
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
  advise_huge_pages(pixels.data(), pixels.size());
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
  place(strip, strip_stride, first_row, rows, stored_width, stored_height, channels, orientation,
        out);
}

void orient_upright(Raster& raster, size_t max_bytes, const char* format) {
  if (raster.metadata.orientation_applied) return;
  apply_orientation(raster, raster.metadata.orientation, max_bytes, format);
}

}  // namespace velmora
