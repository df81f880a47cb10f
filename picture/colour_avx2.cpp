// SPDX-License-Identifier: GPL-3.0-or-later
// The AVX2 kernel, compiled with -mavx2 (no fused multiply-adds) and run only where the processor
// has AVX2 (colour_profile.cpp asks): eight pixels at a time, each channel a vector of eight
// floats, each piece's coefficients picked by one permute from a register. Its results are the
// plain kernel's to the bit; the pixels past the last eight go to the plain kernel.
#include <immintrin.h>

#include "picture/avx2_pixels.h"
#include "picture/colour_kernel.h"

namespace velmora::colour {
namespace {

struct Pieces {
  __m256 c[4];
  explicit Pieces(const float (&k)[4][kPieces]) {
    for (int i = 0; i < 4; ++i) c[i] = _mm256_loadu_ps(k[i]);
  }
  // (c0 + c1 t) + (c2 + c3 t) t^2: the plain kernel's order, and a shorter chain of dependent
  // steps than Horner's rule.
  __m256 at(__m256i s, __m256 t) const {
    const __m256 low = _mm256_add_ps(_mm256_permutevar8x32_ps(c[0], s),
                                     _mm256_mul_ps(_mm256_permutevar8x32_ps(c[1], s), t));
    const __m256 high = _mm256_add_ps(_mm256_permutevar8x32_ps(c[2], s),
                                      _mm256_mul_ps(_mm256_permutevar8x32_ps(c[3], s), t));
    return _mm256_add_ps(low, _mm256_mul_ps(high, _mm256_mul_ps(t, t)));
  }
};

struct Plan {
  explicit Plan(const ShaperPlan& p)
      : curve{Pieces(p.curve[0]), Pieces(p.curve[1]), Pieces(p.curve[2])},
        scale(_mm256_loadu_ps(p.encode_scale)),
        last_scale(_mm256_set1_ps(p.encode_scale[kEncodeBinades - 1])),
        offset(_mm256_set1_ps(p.encode_offset)),
        linear_below(_mm256_set1_ps(p.encode_linear_below)),
        slope(_mm256_set1_ps(p.encode_slope)),
        intercept(_mm256_set1_ps(p.encode_intercept)) {
    for (int i = 0; i < 9; ++i) m[i] = _mm256_set1_ps(p.matrix[i]);
    for (int j = 0; j < kEncodeTerms; ++j) power[j] = _mm256_set1_ps(p.encode_power[j]);
  }
  Pieces curve[3];
  __m256 power[kEncodeTerms];
  __m256 scale, last_scale, offset, linear_below, slope, intercept;
  __m256 m[9];
};

// The exponent of each float V, plus BIAS; 0 for everything below.
inline __m256i binade_of(__m256 v, int bias) {
  const __m256i e = _mm256_sub_epi32(_mm256_srli_epi32(_mm256_castps_si256(v), 23),
                                     _mm256_set1_epi32(127 - bias));
  return _mm256_max_epi32(e, _mm256_setzero_si256());
}

// Codes 0..255 in each element to their channel's linear values.
inline __m256 linear(const Plan& plan, int channel, __m256i v) {
  const __m256 code = _mm256_cvtepi32_ps(v);
  const __m256i s = binade_of(code, 0);
  const __m256 base =
      _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(127)), 23));
  return plan.curve[channel].at(s, _mm256_sub_ps(code, base));
}

inline __m256i encoded(const Plan& plan, __m256 x) {
  x = _mm256_max_ps(x, _mm256_setzero_ps());
  x = _mm256_min_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(int32_t(kBelowOneBits))));
  const __m256i k = binade_of(x, kEncodeBias);
  const __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(_mm256_castps_si256(x), _mm256_set1_epi32(0x007fffff)),
                      _mm256_set1_epi32(0x3f800000)));
  __m256 p = plan.power[kEncodeTerms - 1];
  for (int j = kEncodeTerms - 2; j >= 0; --j) p = _mm256_add_ps(_mm256_mul_ps(p, m), plan.power[j]);
  // The first eight binades' scales by one permute, the last one by a blend.
  const __m256 scale = _mm256_blendv_ps(
      _mm256_permutevar8x32_ps(plan.scale, k), plan.last_scale,
      _mm256_castsi256_ps(_mm256_cmpeq_epi32(k, _mm256_set1_epi32(kEncodeBinades - 1))));
  const __m256 curved = _mm256_add_ps(_mm256_mul_ps(scale, p), plan.offset);
  const __m256 straight = _mm256_add_ps(_mm256_mul_ps(x, plan.slope), plan.intercept);
  __m256 y = _mm256_blendv_ps(curved, straight, _mm256_cmp_ps(x, plan.linear_below, _CMP_LT_OQ));
  y = _mm256_max_ps(y, _mm256_setzero_ps());
  y = _mm256_min_ps(y, _mm256_set1_ps(255.0f));
  return _mm256_cvttps_epi32(y);
}

// The pixels are converted in blocks of kBlock, in three passes over each, so that every pass is
// a loop of short independent steps the processor can overlap: the linear sRGB channels of every
// pixel, then each channel's encoding, then the bytes put back.
constexpr size_t kBlock = 64;

struct Block {
  alignas(32) float linear[3][kBlock];
  alignas(32) int32_t level[3][kBlock];
};

// Eight pixels, one in each 32-bit element (R in the low byte), to linear sRGB at I.
inline void to_linear(const Plan& plan, __m256i px, Block& b, size_t i) {
  const __m256i byte = _mm256_set1_epi32(0xff);
  const __m256 r = linear(plan, 0, _mm256_and_si256(px, byte));
  const __m256 g = linear(plan, 1, _mm256_and_si256(_mm256_srli_epi32(px, 8), byte));
  const __m256 bl = linear(plan, 2, _mm256_and_si256(_mm256_srli_epi32(px, 16), byte));
  const __m256* m = plan.m;
  for (int k = 0; k < 3; ++k) {
    const __m256 v = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(m[3 * k], r), _mm256_mul_ps(m[3 * k + 1], g)),
        _mm256_mul_ps(m[3 * k + 2], bl));
    _mm256_store_ps(b.linear[k] + i, v);
  }
}

inline void encode_block(const Plan& plan, Block& b) {
  for (int k = 0; k < 3; ++k) {
    for (size_t i = 0; i < kBlock; i += 8) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(b.level[k] + i),
                         encoded(plan, _mm256_load_ps(b.linear[k] + i)));
    }
  }
}

// The eight converted pixels at I, one in each element; the top byte from PX.
inline __m256i from_levels(const Block& b, size_t i, __m256i px) {
  const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.level[0] + i));
  const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.level[1] + i));
  const __m256i bl = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.level[2] + i));
  const __m256i kept = _mm256_and_si256(px, _mm256_set1_epi32(int32_t(0xff000000u)));
  return _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                         _mm256_or_si256(_mm256_slli_epi32(bl, 16), kept));
}

using avx2::load_rgb8;
using avx2::store_rgb8;

template <int P>
void convert_blocks(const Plan& plan, uint8_t* p, size_t blocks) {
  Block b;
  for (size_t n = 0; n < blocks; ++n, p += kBlock * P) {
    for (size_t i = 0; i < kBlock; i += 8) {
      const uint8_t* q = p + i * P;
      to_linear(plan, P == 3 ? load_rgb8(q) : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)),
                b, i);
    }
    encode_block(plan, b);
    for (size_t i = 0; i < kBlock; i += 8) {
      uint8_t* q = p + i * P;
      if (P == 3) {
        store_rgb8(q, from_levels(b, i, _mm256_setzero_si256()));
      } else {
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), from_levels(b, i, px));
      }
    }
  }
}

void convert(const ShaperPlan& shaper, uint8_t* p, size_t count, int channels) {
  const Plan plan(shaper);
  const size_t blocks = count / kBlock;
  if (channels == 3) {
    convert_blocks<3>(plan, p, blocks);
  } else {
    convert_blocks<4>(plan, p, blocks);
  }
  const size_t done = blocks * kBlock;
  if (done < count) kPlainKernel.convert(shaper, p + done * size_t(channels), count - done, channels);
}

}  // namespace

const Kernel kAvx2Kernel = {"avx2", convert};

}  // namespace velmora::colour
