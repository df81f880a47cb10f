// SPDX-License-Identifier: GPL-3.0-or-later
// The plain kernel: what every processor runs, and the reference the others must match byte for
// byte. Pixel by pixel, in tiles so that the pages written at a time stay few.
#include <cstring>

#include "picture/orient_kernel.h"

namespace velmora::orient {
namespace {

// Columns moved together: the writes of a tile go to only this many rows of the result, so a
// column read straight down does not touch one page per pixel.
constexpr int32_t kTileColumns = 16;

template <size_t P>
void transpose_of(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                  int32_t rows, int32_t columns) {
  for (int32_t x0 = 0; x0 < columns; x0 += kTileColumns) {
    const int32_t x1 = columns - x0 < kTileColumns ? columns : x0 + kTileColumns;
    for (int32_t i = 0; i < rows; ++i) {
      const uint8_t* s = src + i * src_stride + ptrdiff_t(x0) * ptrdiff_t(P);
      uint8_t* d = dst + ptrdiff_t(i) * ptrdiff_t(P);
      for (int32_t x = x0; x < x1; ++x, s += P) std::memcpy(d + x * dst_stride, s, P);
    }
  }
}

void transpose(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
               int32_t rows, int32_t columns, int channels) {
  switch (channels) {
    case 1: transpose_of<1>(src, src_stride, dst, dst_stride, rows, columns); break;
    case 3: transpose_of<3>(src, src_stride, dst, dst_stride, rows, columns); break;
    default: transpose_of<4>(src, src_stride, dst, dst_stride, rows, columns); break;
  }
}

template <size_t P>
void mirror_of(const uint8_t* src, uint8_t* dst, int32_t count) {
  const uint8_t* s = src + size_t(count) * P;
  for (int32_t j = 0; j < count; ++j, dst += P) {
    s -= P;
    std::memcpy(dst, s, P);
  }
}

void mirror(const uint8_t* src, uint8_t* dst, int32_t count, int channels) {
  switch (channels) {
    case 1: mirror_of<1>(src, dst, count); break;
    case 3: mirror_of<3>(src, dst, count); break;
    default: mirror_of<4>(src, dst, count); break;
  }
}

template <size_t P>
void mirror_in_place_of(uint8_t* row, int32_t count) {
  uint8_t* a = row;
  uint8_t* b = row + size_t(count) * P;
  for (int32_t j = 0; j < count / 2; ++j, a += P) {
    b -= P;
    uint8_t t[P];
    std::memcpy(t, a, P);
    std::memcpy(a, b, P);
    std::memcpy(b, t, P);
  }
}

void mirror_in_place(uint8_t* row, int32_t count, int channels) {
  switch (channels) {
    case 1: mirror_in_place_of<1>(row, count); break;
    case 3: mirror_in_place_of<3>(row, count); break;
    default: mirror_in_place_of<4>(row, count); break;
  }
}

}  // namespace

const Kernel kPlainKernel = {"plain", transpose, mirror, mirror_in_place};

}  // namespace velmora::orient
