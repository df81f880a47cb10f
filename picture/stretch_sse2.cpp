// SPDX-License-Identifier: GPL-3.0-or-later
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

// Splitting the planes needs byte shuffles that SSE2 lacks: the plain kernel's.
void split_planes(const uint8_t* row, size_t width, const PlaneSplit& split, int16_t* planes,
                  size_t stride) {
  kPlainKernel.split_planes(row, width, split, planes, stride);
}

void split_words(const int16_t* row, int channels, size_t width, int16_t* planes,
                 size_t stride) {
  kPlainKernel.split_words(row, channels, width, planes, stride);
}

// Sixteen values at a time by the pack of signed words to unsigned bytes.
void pack_values(const int16_t* values, size_t count, uint8_t* out) {
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
  if (i < count) kPlainKernel.pack_values(values + i, count - i, out + i);
}

// The four lanes of each of A, B, C and D summed: (sum a, sum b, sum c, sum d).
inline __m128i sum_lanes(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Four destination pixels at a time, the three planes together so that each load of weights
// serves all three: the twelve sums come out as the pixels' twelve words in order, reduced four
// at a time.
void filter_planes_across(const int16_t* __restrict in, size_t stride, const PlaneTaps& t,
                          int16_t* __restrict out) {
  const __m128i offset = _mm_set1_epi32(t.offset);
  const __m128i shift = _mm_cvtsi32_si128(t.shift);
  const uint32_t taps = t.taps;
  auto load = [](const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto finish = [&](__m128i sums) { return _mm_sra_epi32(_mm_add_epi32(sums, offset), shift); };
  // One pixel's three sums, in four lanes each.
  auto pixel = [&](int64_t d, __m128i* rgb) {
    const int16_t* w = t.weight + size_t(d) * taps;
    const int16_t* p = in + t.first[d];
    rgb[0] = rgb[1] = rgb[2] = _mm_setzero_si128();
    for (uint32_t k = 0; k < taps; k += 8, w += 8, p += 8) {
      const __m128i weights = load(w);
      rgb[0] = _mm_add_epi32(rgb[0], _mm_madd_epi16(weights, load(p)));
      rgb[1] = _mm_add_epi32(rgb[1], _mm_madd_epi16(weights, load(p + stride)));
      rgb[2] = _mm_add_epi32(rgb[2], _mm_madd_epi16(weights, load(p + 2 * stride)));
    }
  };
  int64_t d = 0;
  for (; d + 4 <= t.width; d += 4, out += 12) {
    __m128i a[3], b[3], c[3], e[3];
    pixel(d, a);
    pixel(d + 1, b);
    const __m128i first = finish(sum_lanes(a[0], a[1], a[2], b[0]));
    pixel(d + 2, c);
    const __m128i second = finish(sum_lanes(b[1], b[2], c[0], c[1]));
    pixel(d + 3, e);
    const __m128i third = finish(sum_lanes(c[2], e[0], e[1], e[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(first, second));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8), _mm_packs_epi32(third, third));
  }
  for (; d < t.width; ++d, out += 3) {
    __m128i a[3];
    pixel(d, a);
    const __m128i v = _mm_packs_epi32(finish(sum_lanes(a[0], a[1], a[2], a[2])), offset);
    out[0] = int16_t(_mm_extract_epi16(v, 0));
    out[1] = int16_t(_mm_extract_epi16(v, 1));
    out[2] = int16_t(_mm_extract_epi16(v, 2));
  }
}

// Sixteen values at a time, two rows per multiply-add (their words interleaved), the sums in
// registers across all the rows. The unsigned clamp through the signed pack: less 32768,
// saturated to 16 signed bits, plus 32768.
void filter_plane_rows(const PlaneRows& t, size_t length, uint16_t* __restrict out) {
  const __m128i offset = _mm_set1_epi32(t.offset);
  const __m128i shift = _mm_cvtsi32_si128(t.shift);
  const __m128i middle = _mm_set1_epi32(32768);
  const __m128i flip = _mm_set1_epi16(-32768);
  for (size_t i = 0; i < length; i += 16) {
    __m128i s0 = offset, s1 = offset, s2 = offset, s3 = offset;
    for (uint32_t j = 0; j < t.pairs; ++j) {
      const int16_t* a = t.row[2 * j] + i;
      const int16_t* b = t.row[2 * j + 1] + i;
      const __m128i w = _mm_set1_epi32(t.weight[j]);
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8));
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(a0, b0), w));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(a0, b0), w));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(a1, b1), w));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(a1, b1), w));
    }
    s0 = _mm_sub_epi32(_mm_sra_epi32(s0, shift), middle);
    s1 = _mm_sub_epi32(_mm_sra_epi32(s1, shift), middle);
    s2 = _mm_sub_epi32(_mm_sra_epi32(s2, shift), middle);
    s3 = _mm_sub_epi32(_mm_sra_epi32(s3, shift), middle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(_mm_packs_epi32(s0, s1), flip));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_xor_si128(_mm_packs_epi32(s2, s3), flip));
  }
}

}  // namespace

const Kernel kSse2Kernel = {"sse2",
                            reduce_rows,
                            ColumnLayout::kPairs,
                            average_columns<3>,
                            average_columns<4>,
                            average_columns_float,
                            accumulate_float,
                            split_planes,
                            split_words,
                            filter_planes_across,
                            filter_plane_rows,
                            pack_values};

}  // namespace velmora::stretch
