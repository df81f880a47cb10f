// The AVX2 kernel, compiled with -mavx2 and run only where the processor has AVX2 (stretch.cpp
// asks). Its sums are exactly the plain kernel's.
#include <immintrin.h>

#include <cstring>

#include "picture/stretch_kernel.h"

namespace velmora::stretch {
namespace {

inline int32_t two_weights(int16_t lo, int16_t hi) {
  return int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16);
}

// 32 bytes of a row at a time. Bytes are widened in order (vpmovzxbw), so the per-lane unpack
// and pack give back the elements in order.
size_t reduce_rows(const RowTaps& t, size_t from, size_t length, int16_t* __restrict reduced) {
  const __m256i half = _mm256_set1_epi32(1 << (t.shift - 1));
  const __m128i shift = _mm_cvtsi32_si128(t.shift);
  const size_t stride = t.stride;
  size_t i = from;
  for (; i + 32 <= length; i += 32) {
    __m256i s0 = half, s1 = half, s2 = half, s3 = half;
    const uint8_t* p = t.base + i;
    uint32_t k = 0;
    for (; k + 1 < t.count; k += 2, p += 2 * stride) {
      const __m256i w = _mm256_set1_epi32(two_weights(t.weight[k], t.weight[k + 1]));
      const __m256i a0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      const __m256i b0 =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)));
      const __m256i a1 =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
      const __m256i b1 =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride + 16)));
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), w));
    }
    if (k < t.count) {
      const __m256i zero = _mm256_setzero_si256();
      const __m256i w = _mm256_set1_epi32(two_weights(t.weight[k], 0));
      const __m256i a0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      const __m256i a1 =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, zero), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, zero), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, zero), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, zero), w));
    }
    s0 = _mm256_sra_epi32(s0, shift);
    s1 = _mm256_sra_epi32(s1, shift);
    s2 = _mm256_sra_epi32(s2, shift);
    s3 = _mm256_sra_epi32(s3, shift);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(reduced + i), _mm256_packs_epi32(s0, s1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(reduced + i + 16), _mm256_packs_epi32(s2, s3));
  }
  return i;
}

// Two destination pixels per step: 8 values from each pixel's tap pair (one 128-bit half
// each), shuffled into (R0 R1 G0 G1 B0 B1 0 0) so that one multiply-add weighs two taps of
// three channels for both pixels.
template <int kChannels>
void average_columns(const int16_t* __restrict reduced, const ColumnTaps& c,
                     uint8_t* __restrict out) {
  // Byte indices into one half: taps t and t + 1 of R, G, B; the last two values zeroed.
  const __m256i pairing = kChannels == 3
      ? _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -128, -128, -128, -128,
                         0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -128, -128, -128, -128)
      : _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, -128, -128, -128, -128,
                         0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, -128, -128, -128, -128);
  const __m256i half = _mm256_set1_epi32(1 << (c.shift - 1));
  const __m128i shift = _mm_cvtsi32_si128(c.shift);
  const uint32_t tap_pairs = c.tap_pairs;
  const int64_t dw = c.width;
  for (int64_t a = 0; a < dw; a += 2) {
    const int64_t b = a + 1 < dw ? a + 1 : a;
    const int16_t* pa = reduced + c.start[a];
    const int16_t* pb = reduced + c.start[b];
    const int32_t* w = c.words + size_t(a / 2) * tap_pairs * 8;
    __m256i sum = half;
    for (uint32_t j = 0; j < tap_pairs; ++j, pa += 2 * kChannels, pb += 2 * kChannels, w += 8) {
      const __m256i v = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb)), 1);
      const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(v, pairing), weights));
    }
    sum = _mm256_sra_epi32(sum, shift);
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(sum, sum), sum);
    const uint32_t first = uint32_t(_mm256_cvtsi256_si32(bytes));
    std::memcpy(out + 3 * a, &first, 3);
    if (b != a) {
      const uint32_t second = uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
      std::memcpy(out + 3 * b, &second, 3);
    }
  }
}

// Two destination pixels per step, one in each half; the shorter one's missing taps weigh 0,
// which adds nothing to its sums.
void average_columns_float(const float* __restrict row, const FloatColumns& c,
                           float* __restrict out) {
  int64_t dx = 0;
  for (; dx + 1 < c.width; dx += 2, out += 8) {
    const float* pa = row + size_t(c.first[dx]) * 4;
    const float* pb = row + size_t(c.first[dx + 1]) * 4;
    const float* wa = c.weight + c.offset[dx];
    const float* wb = c.weight + c.offset[dx + 1];
    const uint32_t na = c.count[dx], nb = c.count[dx + 1];
    const uint32_t n = na < nb ? na : nb;
    __m256 v = _mm256_setzero_ps();
    uint32_t k = 0;
    for (; k < n; ++k) {
      const __m256 w = _mm256_setr_m128(_mm_set1_ps(wa[k]), _mm_set1_ps(wb[k]));
      const __m256 p = _mm256_setr_m128(_mm_loadu_ps(pa + 4 * k), _mm_loadu_ps(pb + 4 * k));
      v = _mm256_add_ps(v, _mm256_mul_ps(w, p));
    }
    __m128 va = _mm256_castps256_ps128(v), vb = _mm256_extractf128_ps(v, 1);
    for (uint32_t j = k; j < na; ++j) va = _mm_add_ps(va, _mm_mul_ps(_mm_set1_ps(wa[j]), _mm_loadu_ps(pa + 4 * j)));
    for (uint32_t j = k; j < nb; ++j) vb = _mm_add_ps(vb, _mm_mul_ps(_mm_set1_ps(wb[j]), _mm_loadu_ps(pb + 4 * j)));
    _mm_storeu_ps(out, va);
    _mm_storeu_ps(out + 4, vb);
  }
  if (dx < c.width) {
    // The last pixel of an odd width alone, as the SSE2 kernel takes it.
    const FloatColumns last{1, c.first + dx, c.count + dx, c.offset + dx, c.weight};
    kSse2Kernel.average_columns_float(row, last, out);
  }
}

void accumulate_float(const float* __restrict line, float w, size_t length, float* __restrict to) {
  const __m256 weight = _mm256_set1_ps(w);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    _mm256_storeu_ps(to + i, _mm256_add_ps(_mm256_loadu_ps(to + i),
                                           _mm256_mul_ps(weight, _mm256_loadu_ps(line + i))));
  }
  for (; i < length; ++i) to[i] += w * line[i];
}

}  // namespace

const Kernel kAvx2Kernel = {"avx2",           reduce_rows,        ColumnLayout::kPixelPairs,
                            average_columns<3>, average_columns<4>, average_columns_float,
                            accumulate_float};

}  // namespace velmora::stretch
