// SPDX-License-Identifier: GPL-3.0-or-later
// Moving 24-bit pixels between memory and AVX2 registers, for the kernels compiled with -mavx2
// (and only for them: no other file may include this, see stretch_kernel.h).
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace velmora::avx2 {

// The 24 bytes of 8 pixels at P, one pixel in each 32-bit element (the fourth byte 0). Reads
// exactly the 24 bytes: the first half from P, the second from P + 8.
inline __m256i load_rgb8(const uint8_t* p) {
  const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                         4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 8),
                                        reinterpret_cast<const __m128i*>(p));
  return _mm256_shuffle_epi8(v, widen);
}

// Writes exactly 24 bytes at P: the first 12 bytes of each lane of PACKED, the low lane first.
inline void store_packed_lanes(uint8_t* p, __m256i packed) {
  const __m256i joined =
      _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(joined));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(joined, 1));
}

// Writes exactly 24 bytes at P: 8 pixels laid out one per element in V, the fourth bytes dropped.
inline void store_rgb8(uint8_t* p, __m256i v) {
  const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  store_packed_lanes(p, _mm256_shuffle_epi8(v, narrow));
}

}  // namespace velmora::avx2
