// SPDX-License-Identifier: GPL-3.0-or-later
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

// 32 bytes of a row at a time, two source rows per multiply-add. The bytes of the two rows are
// interleaved and then widened by interleaving with zeros: both run on the two shuffle pipes,
// where vpmovzxbw would share the one pipe of shifts. The per-lane interleaves leave the four
// sums holding values 0-3 and 16-19, 4-7 and 20-23, 8-11 and 24-27, 12-15 and 28-31; the
// per-lane pack and one exchange of halves give back the order.
size_t reduce_rows(const RowTaps& t, size_t from, size_t length, int16_t* __restrict reduced) {
  const __m256i half = _mm256_set1_epi32(1 << (t.shift - 1));
  const __m256i zero = _mm256_setzero_si256();
  const __m128i shift = _mm_cvtsi32_si128(t.shift);
  const size_t stride = t.stride;
  // The weights two to a word, made once for all the blocks of the row (on the stack for the
  // counts that occur short of shrinking forty-fold; past that, made as they are needed).
  constexpr uint32_t kMostPairs = 128;
  const uint32_t pairs = t.count / 2;
  int32_t pair_words[kMostPairs];
  const bool held = pairs <= kMostPairs;
  if (held) {
    for (uint32_t j = 0; j < pairs; ++j) pair_words[j] = two_weights(t.weight[2 * j], t.weight[2 * j + 1]);
  }
  auto load = [](const uint8_t* q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  };
  // The lines asked for ahead, spread over the blocks.
  const char* ahead = reinterpret_cast<const char*>(t.ahead);
  const char* ahead_end = ahead ? ahead + t.ahead_bytes : ahead;
  const size_t blocks = (length - from) / 32;
  const size_t lines_per_block = blocks ? (t.ahead_bytes / 64 + blocks) / blocks : 0;
  size_t i = from;
  for (; i + 32 <= length; i += 32) {
    for (size_t l = 0; l < lines_per_block && ahead < ahead_end; ++l, ahead += 64) {
      _mm_prefetch(ahead, _MM_HINT_T0);
    }
    __m256i s0 = half, s1 = half, s2 = half, s3 = half;
    const uint8_t* p = t.base + i;
    for (uint32_t j = 0; j < pairs; ++j, p += 2 * stride) {
      const __m256i w = _mm256_set1_epi32(
          held ? pair_words[j] : two_weights(t.weight[2 * j], t.weight[2 * j + 1]));
      const __m256i a = load(p), b = load(p + stride);
      const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
    }
    if (t.count % 2) {
      const __m256i w = _mm256_set1_epi32(two_weights(t.weight[t.count - 1], 0));
      const __m256i a = load(p);
      const __m256i lo = _mm256_unpacklo_epi8(a, zero), hi = _mm256_unpackhi_epi8(a, zero);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
    }
    // The signed pack saturates exactly as the plain kernel does.
    const __m256i first = _mm256_packs_epi32(_mm256_sra_epi32(s0, shift), _mm256_sra_epi32(s1, shift));
    const __m256i second = _mm256_packs_epi32(_mm256_sra_epi32(s2, shift), _mm256_sra_epi32(s3, shift));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(reduced + i),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(reduced + i + 16),
                        _mm256_permute2x128_si256(first, second, 0x31));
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

// The split gathers with pshufb, which runs on two of the vector pipes; widening, shifting and
// moving between the halves of a register share one, so the split does none of those. Each
// half of a register holds 24 consecutive bytes (8 pixels) as two overlapping 16-byte pieces
// (bytes 0..15 and 8..23), and one mask per piece puts a channel's bytes straight into words:
// zero-extended (v, 0), or doubled (v, v) for the decoder. Built once, as plain data.
struct ShuffleMasks {
  alignas(32) int8_t zeroed[3][2][32];   // [channel][piece][byte], both halves alike
  alignas(32) int8_t doubled[3][2][32];
  // Words of 8 pixels (48 bytes in three pieces of 16) gathered by channel, for split_words.
  alignas(32) int8_t words[3][3][32];   // [channel][piece][byte]

  ShuffleMasks() {
    for (int c = 0; c < 3; ++c) {
      for (int piece = 0; piece < 2; ++piece) {
        for (int j = 0; j < 32; ++j) {
          const int from = 3 * ((j % 16) / 2) + c;  // the byte of word (j % 16) / 2's pixel
          const int at = from - 8 * piece;
          const bool here = piece == 0 ? from < 16 : from >= 16;
          const int8_t byte = int8_t(here ? at : -128);
          doubled[c][piece][j] = byte;
          zeroed[c][piece][j] = j % 2 ? int8_t(-128) : byte;
        }
      }
      for (int piece = 0; piece < 3; ++piece) {
        for (int j = 0; j < 32; ++j) {
          const int from = 2 * (3 * ((j % 16) / 2) + c) + j % 2;  // byte j % 2 of that word
          const int at = from - 16 * piece;
          words[c][piece][j] = int8_t(at >= 0 && at < 16 ? at : -128);
        }
      }
    }
  }
};

const ShuffleMasks& masks() {
  static const ShuffleMasks m;
  return m;
}

inline __m256i load_mask(const int8_t* m) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

// The 16-bit linear light of 16 sRGB values less 32768, by the formula of colour_space.h, from
// words holding each value twice (v, v): the segment's coefficients picked by pshufb from
// 8-entry tables of words, the values below 11 corrected from a 16-entry table of bytes. Two
// shifts and the three multiplies of the cubic.
struct Decoder {
  __m256i c0, c1, c2, c3, below;
  explicit Decoder(const Linear16Segments* f) {
    auto table = [](const void* c) {
      return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(c)));
    };
    c0 = table(f->c0);
    c1 = table(f->c1);
    c2 = table(f->c2);
    c3 = table(f->c3);
    below = table(f->below_11);
  }
  __m256i operator()(__m256i vv) const {
    // Both bytes shifted by 4 and masked give 2s, with s = v / 32; plus one in the high byte,
    // the bytes 2s and 2s + 1 of a table of words: its word s.
    const __m256i pick =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(vv, 4), _mm256_set1_epi16(0x0E0E)),
                        _mm256_set1_epi16(0x0100));
    // T = (v mod 32) << 10.
    const __m256i t = _mm256_and_si256(_mm256_slli_epi16(vv, 10), _mm256_set1_epi16(0x7C00));
    __m256i p = _mm256_mulhrs_epi16(_mm256_shuffle_epi8(c3, pick), t);
    p = _mm256_mulhrs_epi16(_mm256_adds_epi16(_mm256_shuffle_epi8(c2, pick), p), t);
    p = _mm256_mulhrs_epi16(_mm256_adds_epi16(_mm256_shuffle_epi8(c1, pick), p), t);
    const __m256i curve = _mm256_adds_epi16(_mm256_shuffle_epi8(c0, pick), p);
    // v + 117, saturated, has its top bit set from 11 on, where pshufb gives 0; below, its low
    // four bits are 5 + v. The high byte indexes entry 0, which is 0.
    const __m256i v = _mm256_and_si256(vv, _mm256_set1_epi16(0x00FF));
    const __m256i index = _mm256_adds_epu8(v, _mm256_set1_epi16(117));
    return _mm256_subs_epi16(curve, _mm256_shuffle_epi8(below, index));
  }
};

// 32 pixels of 3 bytes at a time; the rest, and rows of 4 bytes a pixel, as the plain kernel
// does them.
void split_planes(const uint8_t* row, size_t width, const PlaneSplit& split, int16_t* planes,
                  size_t stride) {
  size_t x = 0;
  if (split.channels == 3) {
    const ShuffleMasks& m = masks();
    const Decoder decode(split.formula);
    const auto& mask = split.decode ? m.doubled : m.zeroed;
    auto load = [](const uint8_t* q) {
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    };
    for (; x + 32 <= width; x += 32) {
      const uint8_t* p = row + 3 * x;
      // Pixels 0..7 and 8..15 in the halves of r0 and r1, 16..23 and 24..31 in r2 and r3.
      const __m256i r0 = _mm256_blend_epi32(load(p), load(p + 8), 0xF0);
      const __m256i r1 = _mm256_blend_epi32(load(p + 8), load(p + 16), 0xF0);
      const __m256i r2 = _mm256_blend_epi32(load(p + 48), load(p + 56), 0xF0);
      const __m256i r3 = _mm256_blend_epi32(load(p + 56), load(p + 64), 0xF0);
      for (int c = 0; c < 3; ++c) {
        const __m256i first = load_mask(mask[c][0]), second = load_mask(mask[c][1]);
        __m256i lo = _mm256_or_si256(_mm256_shuffle_epi8(r0, first), _mm256_shuffle_epi8(r1, second));
        __m256i hi = _mm256_or_si256(_mm256_shuffle_epi8(r2, first), _mm256_shuffle_epi8(r3, second));
        if (split.decode) {
          lo = decode(lo);
          hi = decode(hi);
        }
        int16_t* out = planes + size_t(c) * stride + x;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), hi);
      }
    }
  }
  if (x < width) {
    kPlainKernel.split_planes(row + x * size_t(split.channels), width - x, split, planes + x,
                              stride);
  }
}

// 16 pixels of 3 words at a time: each half of a register takes 8 of them (48 bytes in three
// pieces) and pshufb gathers each channel's words; the rest, and rows of 4 words a pixel, as
// the plain kernel does them.
void split_words(const int16_t* row, int channels, size_t width, int16_t* planes,
                 size_t stride) {
  size_t x = 0;
  if (channels == 3) {
    const ShuffleMasks& m = masks();
    auto load = [](const int16_t* q) {
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    };
    for (; x + 16 <= width; x += 16) {
      const int16_t* p = row + 3 * x;
      // Pixels 0..7 in the low halves, 8..15 in the high ones.
      const __m256i r0 = _mm256_blend_epi32(load(p), load(p + 16), 0xF0);
      const __m256i r1 = _mm256_blend_epi32(load(p + 8), load(p + 24), 0xF0);
      const __m256i r2 = _mm256_blend_epi32(load(p + 16), load(p + 32), 0xF0);
      for (int c = 0; c < 3; ++c) {
        const __m256i v = _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(r0, load_mask(m.words[c][0])),
                            _mm256_shuffle_epi8(r1, load_mask(m.words[c][1]))),
            _mm256_shuffle_epi8(r2, load_mask(m.words[c][2])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + size_t(c) * stride + x), v);
      }
    }
  }
  if (x < width) {
    kPlainKernel.split_words(row + x * size_t(channels), channels, width - x, planes + x, stride);
  }
}

// The eight lanes of each of A, B, C and D summed: (sum a, sum b, sum c, sum d).
// Interleaving and adding rather than phaddd, which costs several micro-operations each.
inline __m128i sum_lanes(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i ab = _mm256_add_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
  const __m256i cd = _mm256_add_epi32(_mm256_unpacklo_epi32(c, d), _mm256_unpackhi_epi32(c, d));
  const __m256i abcd =
      _mm256_add_epi32(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd));
  return _mm_add_epi32(_mm256_castsi256_si128(abcd), _mm256_extracti128_si256(abcd, 1));
}

// One destination pixel's sums of the three planes from P on, sixteen taps per multiply-add, in
// eight lanes each. BLOCKS taps / 16 when known when compiling (the loop unrolled), else 0.
template <uint32_t kBlocks>
inline void pixel_sums(const int16_t* p, size_t stride, const int16_t* w, uint32_t taps,
                       __m256i* rgb) {
  auto load = [](const int16_t* q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  };
  __m256i weights = load(w);
  rgb[0] = _mm256_madd_epi16(weights, load(p));
  rgb[1] = _mm256_madd_epi16(weights, load(p + stride));
  rgb[2] = _mm256_madd_epi16(weights, load(p + 2 * stride));
  const uint32_t blocks = kBlocks ? kBlocks : taps / 16;
  for (uint32_t k = 1; k < blocks; ++k) {
    weights = load(w + 16 * k);
    const int16_t* q = p + 16 * k;
    rgb[0] = _mm256_add_epi32(rgb[0], _mm256_madd_epi16(weights, load(q)));
    rgb[1] = _mm256_add_epi32(rgb[1], _mm256_madd_epi16(weights, load(q + stride)));
    rgb[2] = _mm256_add_epi32(rgb[2], _mm256_madd_epi16(weights, load(q + 2 * stride)));
  }
}

// Four destination pixels at a time, the three planes together so that each load of weights
// serves all three: the twelve sums come out as the pixels' twelve words in order, reduced four
// at a time as soon as they are made, which keeps every sum in a register.
template <uint32_t kBlocks>
void across(const int16_t* __restrict in, size_t stride, const PlaneTaps& t,
            int16_t* __restrict out) {
  const __m128i offset = _mm_set1_epi32(t.offset);
  const __m128i shift = _mm_cvtsi32_si128(t.shift);
  const uint32_t taps = t.taps;
  auto finish = [&](__m128i sums) { return _mm_sra_epi32(_mm_add_epi32(sums, offset), shift); };
  auto pixel = [&](int64_t d, __m256i* rgb) {
    pixel_sums<kBlocks>(in + t.first[d], stride, t.weight + size_t(d) * taps, taps, rgb);
  };
  int64_t d = 0;
  const char* ahead = reinterpret_cast<const char*>(t.ahead);
  const char* ahead_end = ahead + (ahead ? t.ahead_bytes : 0);
  for (; d + 4 <= t.width; d += 4, out += 12) {
    if (ahead < ahead_end) {
      _mm_prefetch(ahead, _MM_HINT_T0);
      ahead += 64;
    }
    __m256i a[3], b[3], c[3], e[3];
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
    __m256i a[3];
    pixel(d, a);
    const __m128i v = _mm_packs_epi32(finish(sum_lanes(a[0], a[1], a[2], a[2])), offset);
    out[0] = int16_t(_mm_extract_epi16(v, 0));
    out[1] = int16_t(_mm_extract_epi16(v, 1));
    out[2] = int16_t(_mm_extract_epi16(v, 2));
  }
}

void filter_planes_across(const int16_t* in, size_t stride, const PlaneTaps& t, int16_t* out) {
  switch (t.taps / 16) {
    case 1: return across<1>(in, stride, t, out);
    case 2: return across<2>(in, stride, t, out);
    case 3: return across<3>(in, stride, t, out);
    case 4: return across<4>(in, stride, t, out);
    default: return across<0>(in, stride, t, out);
  }
}

// 32 values at a time, two rows per multiply-add (their words interleaved), the sums in
// registers across all the rows. The per-lane unpacks and the per-lane pack undo each other,
// so the values come out in order.
void filter_plane_rows(const PlaneRows& t, size_t length, uint16_t* __restrict out) {
  const __m256i offset = _mm256_set1_epi32(t.offset);
  const __m128i shift = _mm_cvtsi32_si128(t.shift);
  for (size_t i = 0; i < length; i += 32) {
    __m256i s0 = offset, s1 = offset, s2 = offset, s3 = offset;
    for (uint32_t j = 0; j < t.pairs; ++j) {
      const int16_t* a = t.row[2 * j] + i;
      const int16_t* b = t.row[2 * j + 1] + i;
      const __m256i w = _mm256_set1_epi32(t.weight[j]);
      const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
      const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
      const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 16));
      const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16));
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), w));
    }
    s0 = _mm256_sra_epi32(s0, shift);
    s1 = _mm256_sra_epi32(s1, shift);
    s2 = _mm256_sra_epi32(s2, shift);
    s3 = _mm256_sra_epi32(s3, shift);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi32(s0, s1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), _mm256_packus_epi32(s2, s3));
  }
}

// 32 values at a time by the pack of signed words to unsigned bytes, whose per-lane order one
// exchange of quarters undoes.
void pack_values(const int16_t* values, size_t count, uint8_t* out) {
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
  }
  if (i < count) kPlainKernel.pack_values(values + i, count - i, out + i);
}

}  // namespace

const Kernel kAvx2Kernel = {"avx2",
                            reduce_rows,
                            ColumnLayout::kPixelPairs,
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
