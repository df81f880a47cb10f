// SPDX-License-Identifier: GPL-3.0-or-later
// The AVX2 kernel, compiled with -mavx2 and run only where the processor has AVX2 (orientation.cpp
// asks). It moves blocks of 8 x 8 pixels, each widened to 32 bits, through registers: every row
// of a block is one read and every row of the turned block one write of whole pixels, where the
// plain kernel moves one pixel at a time; the turned rows go out in long runs with streaming
// stores (see write_run). What the blocks leave at the edges, and pixels of one byte, go to the
// plain kernel.
#include <immintrin.h>

#include <cstring>

#include "picture/avx2_pixels.h"
#include "picture/orient_kernel.h"

namespace velmora::orient {
namespace {

using avx2::load_rgb8;
using avx2::store_packed_lanes;
using avx2::store_rgb8;

// r[k] holds pixels 0..7 of row k; afterwards r[x] holds pixel x of rows 0..7.
inline void transpose8(__m256i (&r)[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Source rows turned at a time into a run of each of eight rows of the result, in a buffer that
// stays in the nearest cache.
constexpr int32_t kRunRows = 256;
// Runs at least this long go out with streaming stores.
constexpr size_t kStreamedRun = 128;

// Writes the N bytes at S to D. The whole cache lines of a long run go out with streaming stores:
// a quarter turn writes short runs into thousands of rows of the result, and fetching each line
// of them before writing it (as ordinary stores do) costs more than the turn itself.
void write_run(uint8_t* d, const uint8_t* s, size_t n) {
  if (n < kStreamedRun) {
    std::memcpy(d, s, n);
    return;
  }
  const size_t head = size_t(-reinterpret_cast<uintptr_t>(d) & 63);
  std::memcpy(d, s, head);
  d += head, s += head, n -= head;
  for (; n >= 64; d += 64, s += 64, n -= 64) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32)));
  }
  std::memcpy(d, s, n);
}

template <int P>
void transpose_blocks(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                      int32_t rows, int32_t columns) {
  alignas(32) uint8_t runs[8][kRunRows * P];
  for (int32_t first = 0; first < rows; first += kRunRows) {
    const int32_t count = rows - first < kRunRows ? rows - first : kRunRows;
    // Eight columns of the source (eight rows of the result) at a time: their runs are turned
    // block by block into the buffer, then written out whole.
    for (int32_t x0 = 0; x0 < columns; x0 += 8) {
      for (int32_t i0 = 0; i0 < count; i0 += 8) {
        __m256i r[8];
        const uint8_t* s = src + (first + i0) * src_stride + ptrdiff_t(x0) * P;
        for (int k = 0; k < 8; ++k, s += src_stride) {
          r[k] = P == 3 ? load_rgb8(s) : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        }
        transpose8(r);
        for (int k = 0; k < 8; ++k) {
          uint8_t* d = runs[k] + ptrdiff_t(i0) * P;
          if (P == 3) {
            store_rgb8(d, r[k]);
          } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), r[k]);
          }
        }
      }
      uint8_t* d = dst + x0 * dst_stride + ptrdiff_t(first) * P;
      for (int k = 0; k < 8; ++k, d += dst_stride) write_run(d, runs[k], size_t(count) * P);
    }
  }
  // Streaming stores are ordered after the others only by a fence: whoever reads the result next
  // sees it whole.
  _mm_sfence();
}

void transpose(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
               int32_t rows, int32_t columns, int channels) {
  if (channels != 3 && channels != 4) {
    kPlainKernel.transpose(src, src_stride, dst, dst_stride, rows, columns, channels);
    return;
  }
  const int32_t rows8 = rows & ~7, columns8 = columns & ~7;
  const ptrdiff_t p = channels;
  if (channels == 3) {
    transpose_blocks<3>(src, src_stride, dst, dst_stride, rows8, columns8);
  } else {
    transpose_blocks<4>(src, src_stride, dst, dst_stride, rows8, columns8);
  }
  // The columns right of the blocks, all rows; then the rows below them.
  if (columns8 < columns) {
    kPlainKernel.transpose(src + columns8 * p, src_stride, dst + columns8 * dst_stride, dst_stride,
                           rows, columns - columns8, channels);
  }
  if (rows8 < rows && columns8 > 0) {
    kPlainKernel.transpose(src + rows8 * src_stride, src_stride, dst + rows8 * p, dst_stride,
                           rows - rows8, columns8, channels);
  }
}

// The 8 pixels of P bytes at S turned back to front: for P = 3 packed 12 bytes to a lane, as
// store_packed_lanes writes them.
template <int P>
inline __m256i load_turned(const uint8_t* s) {
  if (P == 3) {
    // Each lane of the 24 bytes read turned back to front in place; the lanes are exchanged as
    // they are stored.
    const __m256i reverse = _mm256_setr_epi8(9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, -1, -1, -1, -1,
                                             13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, -1, -1, -1, -1);
    const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(s + 8),
                                          reinterpret_cast<const __m128i*>(s));
    const __m256i turned = _mm256_shuffle_epi8(v, reverse);
    return _mm256_permute2x128_si256(turned, turned, 0x01);
  }
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

template <int P>
inline void store_turned(uint8_t* d, __m256i v) {
  if (P == 3) {
    store_packed_lanes(d, v);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
  }
}

template <int P>
void mirror_of(const uint8_t* src, uint8_t* dst, int32_t count) {
  const int32_t count8 = count & ~7;
  for (int32_t j = 0; j < count8; j += 8) {
    store_turned<P>(dst + ptrdiff_t(j) * P, load_turned<P>(src + ptrdiff_t(count - 8 - j) * P));
  }
  // The first pixels of the source, which end the result.
  if (count8 < count) kPlainKernel.mirror(src, dst + ptrdiff_t(count8) * P, count - count8, P);
}

void mirror(const uint8_t* src, uint8_t* dst, int32_t count, int channels) {
  if (channels == 3) {
    mirror_of<3>(src, dst, count);
  } else if (channels == 4) {
    mirror_of<4>(src, dst, count);
  } else {
    kPlainKernel.mirror(src, dst, count, channels);
  }
}

// Blocks of 8 pixels from both ends exchanged, each turned; the middle, shorter than two blocks,
// to the plain kernel.
template <int P>
void mirror_in_place_of(uint8_t* row, int32_t count) {
  int32_t j = 0;
  for (; 2 * (j + 8) <= count; j += 8) {
    uint8_t* left = row + ptrdiff_t(j) * P;
    uint8_t* right = row + ptrdiff_t(count - 8 - j) * P;
    const __m256i l = load_turned<P>(left);
    const __m256i r = load_turned<P>(right);
    store_turned<P>(left, r);
    store_turned<P>(right, l);
  }
  kPlainKernel.mirror_in_place(row + ptrdiff_t(j) * P, count - 2 * j, P);
}

void mirror_in_place(uint8_t* row, int32_t count, int channels) {
  if (channels == 3) {
    mirror_in_place_of<3>(row, count);
  } else if (channels == 4) {
    mirror_in_place_of<4>(row, count);
  } else {
    kPlainKernel.mirror_in_place(row, count, channels);
  }
}

}  // namespace

const Kernel kAvx2Kernel = {"avx2", transpose, mirror, mirror_in_place};

}  // namespace velmora::orient
