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

// Pixels are moved in square tiles so that the rows read and the rows written both stay in the
// cache while a tile is done: a column of the source is a row of the result.
constexpr int32_t kTile = 32;

template <size_t N>
inline void copy_pixel(uint8_t* dst, const uint8_t* src) {
  std::memcpy(dst, src, N);
}

// Mirrors every row of W pixels of N bytes in place.
template <size_t N>
void mirror_rows(uint8_t* data, int32_t w, int32_t h) {
  const size_t stride = size_t(w) * N;
  uint8_t tmp[N];
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = data + size_t(y) * stride;
    for (int32_t a = 0, b = w - 1; a < b; ++a, --b) {
      std::memcpy(tmp, row + size_t(a) * N, N);
      std::memcpy(row + size_t(a) * N, row + size_t(b) * N, N);
      std::memcpy(row + size_t(b) * N, tmp, N);
    }
  }
}

// Exchanges row y with row h - 1 - y in place.
void flip_rows(uint8_t* data, size_t stride, int32_t h) {
  constexpr size_t kChunk = 4096;
  uint8_t tmp[kChunk];
  for (int32_t a = 0, b = h - 1; a < b; ++a, --b) {
    uint8_t* ra = data + size_t(a) * stride;
    uint8_t* rb = data + size_t(b) * stride;
    for (size_t off = 0; off < stride; off += kChunk) {
      const size_t n = std::min(kChunk, stride - off);
      std::memcpy(tmp, ra + off, n);
      std::memcpy(ra + off, rb + off, n);
      std::memcpy(rb + off, tmp, n);
    }
  }
}

// Writes into DST (H x W pixels of N bytes: the sides exchanged) the source SRC of W x H turned by
// one of the orientations 5 to 8. Output pixel (ox, oy) comes from source column sx and row sy:
//   5: (oy, ox)   6: (oy, H-1-ox)   7: (W-1-oy, H-1-ox)   8: (W-1-oy, ox)
template <size_t N>
void exchange_sides(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst, int orientation) {
  const size_t src_stride = size_t(w) * N;
  const size_t dst_stride = size_t(h) * N;
  const bool reverse_x = orientation == 7 || orientation == 8;  // sx runs from the right
  const bool reverse_y = orientation == 6 || orientation == 7;  // sy runs from the bottom
  for (int32_t ty = 0; ty < w; ty += kTile) {      // output rows: source columns
    const int32_t ty_end = std::min(w, ty + kTile);
    for (int32_t tx = 0; tx < h; tx += kTile) {    // output columns: source rows
      const int32_t tx_end = std::min(h, tx + kTile);
      for (int32_t oy = ty; oy < ty_end; ++oy) {
        const int32_t sx = reverse_x ? w - 1 - oy : oy;
        uint8_t* out = dst + size_t(oy) * dst_stride + size_t(tx) * N;
        const uint8_t* in = src + size_t(sx) * N;
        for (int32_t ox = tx; ox < tx_end; ++ox, out += N) {
          const int32_t sy = reverse_y ? h - 1 - ox : ox;
          copy_pixel<N>(out, in + size_t(sy) * src_stride);
        }
      }
    }
  }
}

template <size_t N>
void reorient_plane(uint8_t* data, int32_t w, int32_t h, int orientation, uint8_t* spare) {
  const size_t stride = size_t(w) * N;
  switch (orientation) {
    case 2: mirror_rows<N>(data, w, h); break;
    case 3:
      mirror_rows<N>(data, w, h);
      flip_rows(data, stride, h);
      break;
    case 4: flip_rows(data, stride, h); break;
    default: exchange_sides<N>(data, w, h, spare, orientation); break;
  }
}

void reorient(uint8_t* data, int channels, int32_t w, int32_t h, int orientation, uint8_t* spare) {
  switch (channels) {
    case 1: reorient_plane<1>(data, w, h, orientation, spare); break;
    case 3: reorient_plane<3>(data, w, h, orientation, spare); break;
    default: reorient_plane<4>(data, w, h, orientation, spare); break;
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
  if (!swaps_sides(orientation)) {
    reorient(raster.pixels.data(), raster.channels(), w, h, orientation, nullptr);
    if (!raster.mask.empty()) reorient(raster.mask.data(), 1, w, h, orientation, nullptr);
  } else {
    // Both buffers are had before anything changes, so a failure leaves the raster as it was.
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
    std::swap(raster.width, raster.height);
  }
  raster.metadata.orientation = 1;
}

void orient_upright(Raster& raster, size_t max_bytes, const char* format) {
  if (raster.metadata.orientation_applied) return;
  apply_orientation(raster, raster.metadata.orientation, max_bytes, format);
}

}  // namespace velmora
