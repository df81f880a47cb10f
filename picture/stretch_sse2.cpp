// The SSE2 kernel (every x86-64 processor has SSE2). Its sums are exactly the plain kernel's.
#include <emmintrin.h>

#include <cstring>

#include "picture/stretch_kernel.h"

namespace velmora::stretch {
namespace {

inline int32_t two_weights(int16_t lo, int16_t hi) {
  return int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16);
}

// 16 bytes of a row at a time, two source rows per multiply-add (pmaddwd takes the byte of one
// row and the byte of the next as a pair against the pair of their weights). The sums stay in
// registers across all the rows of the destination row; nothing is stored until the reduced
// values.
size_t reduce_rows(const RowTaps& t, size_t from, size_t length, int16_t* __restrict reduced) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(1 << (t.shift - 1));
  const __m128i shift = _mm_cvtsi32_si128(t.shift);
  const size_t stride = t.stride;
  size_t i = from;
  for (; i + 16 <= length; i += 16) {
    __m128i s0 = half, s1 = half, s2 = half, s3 = half;
    const uint8_t* p = t.base + i;
    uint32_t k = 0;
    for (; k + 1 < t.count; k += 2, p += 2 * stride) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
      const __m128i w = _mm_set1_epi32(two_weights(t.weight[k], t.weight[k + 1]));
      const __m128i a_lo = _mm_unpacklo_epi8(a, zero), a_hi = _mm_unpackhi_epi8(a, zero);
      const __m128i b_lo = _mm_unpacklo_epi8(b, zero), b_hi = _mm_unpackhi_epi8(b, zero);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(a_lo, b_lo), w));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(a_lo, b_lo), w));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(a_hi, b_hi), w));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(a_hi, b_hi), w));
    }
    if (k < t.count) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i w = _mm_set1_epi32(two_weights(t.weight[k], 0));
      const __m128i a_lo = _mm_unpacklo_epi8(a, zero), a_hi = _mm_unpackhi_epi8(a, zero);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(a_lo, zero), w));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(a_lo, zero), w));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(a_hi, zero), w));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(a_hi, zero), w));
    }
    // The signed pack saturates exactly as the plain kernel does.
    s0 = _mm_sra_epi32(s0, shift);
    s1 = _mm_sra_epi32(s1, shift);
    s2 = _mm_sra_epi32(s2, shift);
    s3 = _mm_sra_epi32(s3, shift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(reduced + i), _mm_packs_epi32(s0, s1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(reduced + i + 8), _mm_packs_epi32(s2, s3));
  }
  return i;
}

// Two taps per multiply-add: one 64-bit load takes a pixel's channels (and one value more,
// ignored), the next tap's pixel is interleaved with it, and pmaddwd weighs both at once.
template <int kChannels>
void average_columns(const int16_t* __restrict reduced, const ColumnTaps& c,
                     uint8_t* __restrict out) {
  const __m128i half = _mm_set1_epi32(1 << (c.shift - 1));
  const __m128i shift = _mm_cvtsi32_si128(c.shift);
  for (int64_t dx = 0; dx < c.width; ++dx, out += 3) {
    const int16_t* p = reduced + c.start[dx];
    const int32_t* w = c.pair + c.begin[dx];
    const int32_t* end = c.pair + c.begin[dx + 1];
    __m128i sum = half;
    for (; w < end; ++w, p += 2 * kChannels) {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + kChannels));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_set1_epi32(*w)));
    }
    sum = _mm_sra_epi32(sum, shift);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
    const uint32_t rgb = uint32_t(_mm_cvtsi128_si32(bytes));
    std::memcpy(out, &rgb, 3);
  }
}

// One pixel's four floats in one register, a tap at a time.
void average_columns_float(const float* __restrict row, const FloatColumns& c,
                           float* __restrict out) {
  for (int64_t dx = 0; dx < c.width; ++dx, out += 4) {
    const float* p = row + size_t(c.first[dx]) * 4;
    const float* w = c.weight + c.offset[dx];
    __m128 v = _mm_setzero_ps();
    for (uint32_t k = 0; k < c.count[dx]; ++k, p += 4) {
      v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(p)));
    }
    _mm_storeu_ps(out, v);
  }
}

void accumulate_float(const float* __restrict line, float w, size_t length, float* __restrict to) {
  const __m128 weight = _mm_set1_ps(w);
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    _mm_storeu_ps(to + i, _mm_add_ps(_mm_loadu_ps(to + i), _mm_mul_ps(weight, _mm_loadu_ps(line + i))));
  }
  for (; i < length; ++i) to[i] += w * line[i];
}

}  // namespace

const Kernel kSse2Kernel = {"sse2",           reduce_rows,        ColumnLayout::kPairs,
                            average_columns<3>, average_columns<4>, average_columns_float,
                            accumulate_float};

}  // namespace velmora::stretch
