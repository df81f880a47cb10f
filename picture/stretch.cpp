#include "picture/stretch.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELMORA_STRETCH_AVX2 1
#endif

#include "picture/errors.h"

// How the stretch samples:
// - equal size: the pixels are copied unchanged (alpha dropped for a 32-bit source);
// - any other size: area averaging. Along each axis, destination pixel d covers the source
//   interval [d * n / m, (d + 1) * n / m) (n source pixels, m destination pixels); each source
//   pixel contributes in proportion to how much of it lies inside that interval. This holds when
//   shrinking (a mean of the pixels behind) and when enlarging (mostly copies, the pixels at a
//   source boundary a blend of the two neighbours). The two axes are separable: first the
//   source rows behind one destination row are summed into a row accumulator, then that reduced
//   row is averaged horizontally. Weights are fixed-point and sum exactly to one, so a uniform
//   area keeps its colour exactly; the result is rounded to nearest once, at the end.
// - a 32-bit source with real alpha: premultiplied (channel * alpha / 255, rounded down) and
//   sampled, not averaged: destination pixel (x, y) takes the source pixel under its centre,
//   (floor((x + 0.5) * sw / dw), floor((y + 0.5) * sh / dh)).

namespace velmora {
namespace {

// The vertical weights of one destination row sum to 1 << kVerticalBits; each fits a signed
// 16-bit multiplier.
constexpr int kVerticalBits = 14;
// The reduced row keeps kFractionBits bits below the unit (values up to 255 << 7, within int16).
constexpr int kFractionBits = 7;
constexpr int kReduceShift = kVerticalBits - kFractionBits;
// The horizontal weights of one destination pixel sum to 1 << kHorizontalBits, each within a
// signed 16-bit multiplier. The largest sum, (255 << kFractionBits) << kHorizontalBits plus the
// rounding term, stays below 2^31.
constexpr int kHorizontalBits = 14;
constexpr int kFinalShift = kHorizontalBits + kFractionBits;

// The coverage weights of one axis: destination pixel d takes `count[d]` source pixels from
// `first[d]` on, with the weights weight[offset[d]] onwards.
struct AxisWeights {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<uint32_t> offset;
  std::vector<uint16_t> weight;
};

// Weights for N source pixels onto M destination pixels (both > 0), summing to 1 << BITS for
// every destination pixel. Lengths are measured in units where a source pixel is M long and a
// destination pixel N long, so every overlap is a whole number. Rounding the running sum rather
// than each weight keeps the total exact.
AxisWeights area_weights(int64_t n, int64_t m, int bits) {
  AxisWeights w;
  w.first.resize(size_t(m));
  w.count.resize(size_t(m));
  w.offset.resize(size_t(m));
  w.weight.reserve(size_t(n + m));
  for (int64_t d = 0; d < m; ++d) {
    int64_t lo = d * n;
    int64_t hi = lo + n;
    int64_t s0 = lo / m;
    int64_t s1 = (hi + m - 1) / m;
    w.first[size_t(d)] = uint32_t(s0);
    w.count[size_t(d)] = uint32_t(s1 - s0);
    w.offset[size_t(d)] = uint32_t(w.weight.size());
    int64_t covered = 0;
    int64_t previous = 0;
    for (int64_t s = s0; s < s1; ++s) {
      int64_t overlap = std::min((s + 1) * m, hi) - std::max(s * m, lo);
      covered += overlap;
      int64_t scaled = ((covered << bits) + n / 2) / n;
      w.weight.push_back(uint16_t(scaled - previous));
      previous = scaled;
    }
  }
  return w;
}

void check_source(const Raster& source) {
  size_t need = source.stride() * size_t(source.height);
  if (source.pixels.size() < need) throw_invalid("stretch", "pixel data shorter than the picture");
}

// Alpha in use: some alpha strictly between 0 and 255, or both 0 and 255 present.
bool has_real_alpha(const Raster& source) {
  bool seen_clear = false;
  bool seen_opaque = false;
  for (int32_t y = 0; y < source.height; ++y) {
    const uint8_t* p = source.row(y);
    for (int32_t x = 0; x < source.width; ++x, p += 4) {
      uint8_t a = p[3];
      if (a == 0) {
        seen_clear = true;
      } else if (a == 255) {
        seen_opaque = true;
      } else {
        return true;
      }
    }
    if (seen_clear && seen_opaque) return true;
  }
  return false;
}

// floor((i + 0.5) * n / m): the source pixel under the centre of destination pixel I.
inline uint32_t centre_sample(int64_t i, int64_t n, int64_t m) {
  return uint32_t(((2 * i + 1) * n) / (2 * m));
}

void draw_premultiplied(const Raster& source, Raster& result) {
  const int64_t sw = source.width, sh = source.height;
  const int64_t dw = result.width, dh = result.height;
  std::vector<uint32_t> column(static_cast<size_t>(dw));
  for (int64_t x = 0; x < dw; ++x) column[size_t(x)] = centre_sample(x, sw, dw) * 4;
  for (int64_t y = 0; y < dh; ++y) {
    const uint8_t* src = source.row(int32_t(centre_sample(y, sh, dh)));
    uint8_t* out = result.row(int32_t(y));
    for (int64_t x = 0; x < dw; ++x, out += 3) {
      const uint8_t* p = src + column[size_t(x)];
      unsigned a = p[3];
      out[0] = uint8_t(p[0] * a / 255);
      out[1] = uint8_t(p[1] * a / 255);
      out[2] = uint8_t(p[2] * a / 255);
    }
  }
}

void copy_same_size(const Raster& source, Raster& result) {
  if (source.format == PixelFormat::kRgb24) {
    std::memcpy(result.pixels.data(), source.pixels.data(), result.pixels.size());
    return;
  }
  for (int32_t y = 0; y < source.height; ++y) {
    const uint8_t* p = source.row(y);
    uint8_t* out = result.row(y);
    for (int32_t x = 0; x < source.width; ++x, p += 4, out += 3) {
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
    }
  }
}

// One destination row's vertical pass over elements [FROM, TO): the weighted sum of its source
// rows, reduced to kFractionBits below the unit. ACC is scratch of at least TO entries.
void reduce_rows_plain(const Raster& source, const AxisWeights& rows, int64_t dy, size_t from,
                       size_t to, uint32_t* __restrict acc, uint16_t* __restrict reduced) {
  const uint32_t first = rows.first[size_t(dy)];
  const uint32_t count = rows.count[size_t(dy)];
  const uint16_t* weight = rows.weight.data() + rows.offset[size_t(dy)];
  constexpr uint32_t kHalf = 1u << (kReduceShift - 1);
  for (size_t i = from; i < to; ++i) acc[i] = kHalf;
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* __restrict r = source.row(int32_t(first + k));
    const uint32_t w = weight[k];
    for (size_t i = from; i < to; ++i) acc[i] += r[i] * w;
  }
  for (size_t i = from; i < to; ++i) reduced[i] = uint16_t(acc[i] >> kReduceShift);
}

#ifdef __SSE2__
// The same sums, 16 bytes of a row at a time, two source rows per multiply-add (pmaddwd takes
// the byte of one row and the byte of the next as a pair against the pair of their weights).
// The sums stay in registers across all the rows of the destination row; nothing is stored
// until the reduced values. Starts at element FROM; returns where it stopped.
size_t reduce_rows_sse2(const Raster& source, const AxisWeights& rows, int64_t dy, size_t from,
                        size_t length, uint16_t* __restrict reduced) {
  const uint32_t first = rows.first[size_t(dy)];
  const uint32_t count = rows.count[size_t(dy)];
  const uint16_t* weight = rows.weight.data() + rows.offset[size_t(dy)];
  const uint8_t* base = source.row(int32_t(first));
  const size_t stride = source.stride();
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(1 << (kReduceShift - 1));
  size_t i = from;
  for (; i + 16 <= length; i += 16) {
    __m128i s0 = half, s1 = half, s2 = half, s3 = half;
    const uint8_t* p = base + i;
    uint32_t k = 0;
    for (; k + 1 < count; k += 2, p += 2 * stride) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
      const __m128i w = _mm_set1_epi32(int32_t(uint32_t(weight[k]) | uint32_t(weight[k + 1]) << 16));
      const __m128i a_lo = _mm_unpacklo_epi8(a, zero), a_hi = _mm_unpackhi_epi8(a, zero);
      const __m128i b_lo = _mm_unpacklo_epi8(b, zero), b_hi = _mm_unpackhi_epi8(b, zero);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(a_lo, b_lo), w));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(a_lo, b_lo), w));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(a_hi, b_hi), w));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(a_hi, b_hi), w));
    }
    if (k < count) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i w = _mm_set1_epi32(int32_t(weight[k]));
      const __m128i a_lo = _mm_unpacklo_epi8(a, zero), a_hi = _mm_unpackhi_epi8(a, zero);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(a_lo, zero), w));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(a_lo, zero), w));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(a_hi, zero), w));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(a_hi, zero), w));
    }
    // Reduced values are at most 255 << kFractionBits, within int16, so the signed pack is exact.
    s0 = _mm_srli_epi32(s0, kReduceShift);
    s1 = _mm_srli_epi32(s1, kReduceShift);
    s2 = _mm_srli_epi32(s2, kReduceShift);
    s3 = _mm_srli_epi32(s3, kReduceShift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(reduced + i), _mm_packs_epi32(s0, s1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(reduced + i + 8), _mm_packs_epi32(s2, s3));
  }
  return i;
}
#endif

#ifdef VELMORA_STRETCH_AVX2
// The same with 256-bit registers, for processors that have them (chosen at run time). Bytes are
// widened in order (vpmovzxbw), so the per-lane unpack and pack give back the elements in order.
__attribute__((target("avx2"))) size_t reduce_rows_avx2(const Raster& source,
                                                        const AxisWeights& rows, int64_t dy,
                                                        size_t length,
                                                        uint16_t* __restrict reduced) {
  const uint32_t first = rows.first[size_t(dy)];
  const uint32_t count = rows.count[size_t(dy)];
  const uint16_t* weight = rows.weight.data() + rows.offset[size_t(dy)];
  const uint8_t* base = source.row(int32_t(first));
  const size_t stride = source.stride();
  const __m256i half = _mm256_set1_epi32(1 << (kReduceShift - 1));
  size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    __m256i s0 = half, s1 = half, s2 = half, s3 = half;
    const uint8_t* p = base + i;
    uint32_t k = 0;
    for (; k + 1 < count; k += 2, p += 2 * stride) {
      const __m256i w = _mm256_set1_epi32(int32_t(uint32_t(weight[k]) | uint32_t(weight[k + 1]) << 16));
      const __m256i a0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      const __m256i b0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)));
      const __m256i a1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
      const __m256i b1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride + 16)));
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), w));
    }
    if (k < count) {
      const __m256i zero = _mm256_setzero_si256();
      const __m256i w = _mm256_set1_epi32(int32_t(weight[k]));
      const __m256i a0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      const __m256i a1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, zero), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, zero), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, zero), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, zero), w));
    }
    s0 = _mm256_srli_epi32(s0, kReduceShift);
    s1 = _mm256_srli_epi32(s1, kReduceShift);
    s2 = _mm256_srli_epi32(s2, kReduceShift);
    s3 = _mm256_srli_epi32(s3, kReduceShift);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(reduced + i), _mm256_packs_epi32(s0, s1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(reduced + i + 16), _mm256_packs_epi32(s2, s3));
  }
  return i;
}

bool have_avx2() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return have;
}
#endif

void reduce_rows(const Raster& source, const AxisWeights& rows, int64_t dy, size_t length,
                 uint32_t* acc, uint16_t* reduced) {
  size_t done = 0;
#ifdef VELMORA_STRETCH_AVX2
  if (have_avx2()) done = reduce_rows_avx2(source, rows, dy, length, reduced);
#endif
#ifdef __SSE2__
  done = reduce_rows_sse2(source, rows, dy, done, length, reduced);
#endif
  if (done < length) reduce_rows_plain(source, rows, dy, done, length, acc, reduced);
}

// One destination row's horizontal pass over the reduced row of CHANNELS values a pixel.
template <int kChannels>
void average_columns(const uint16_t* __restrict reduced, const AxisWeights& columns, int64_t dw,
                     uint8_t* __restrict out) {
  constexpr uint32_t kHalf = 1u << (kFinalShift - 1);
  for (int64_t dx = 0; dx < dw; ++dx, out += 3) {
    const uint16_t* p = reduced + size_t(columns.first[size_t(dx)]) * kChannels;
    const uint16_t* weight = columns.weight.data() + columns.offset[size_t(dx)];
    const uint32_t count = columns.count[size_t(dx)];
    uint32_t r = kHalf, g = kHalf, b = kHalf;
    for (uint32_t k = 0; k < count; ++k, p += kChannels) {
      const uint32_t w = weight[k];
      r += p[0] * w;
      g += p[1] * w;
      b += p[2] * w;
    }
    out[0] = uint8_t(r >> kFinalShift);
    out[1] = uint8_t(g >> kFinalShift);
    out[2] = uint8_t(b >> kFinalShift);
  }
}

#ifdef __SSE2__
// The horizontal weights as the multiply-add takes them: two taps a word, the second of an odd
// count 0. Destination pixel d starts at element `start[d]` of the reduced row and uses the
// words pair[begin[d]] to pair[begin[d + 1]].
struct PairedWeights {
  std::vector<uint32_t> start;
  std::vector<uint32_t> begin;
  std::vector<int32_t> pair;
};

PairedWeights pair_weights(const AxisWeights& columns, int channels) {
  PairedWeights p;
  const size_t m = columns.first.size();
  p.start.resize(m);
  p.begin.resize(m + 1);
  p.pair.reserve(columns.weight.size() / 2 + m);
  for (size_t d = 0; d < m; ++d) {
    p.start[d] = columns.first[d] * uint32_t(channels);
    p.begin[d] = uint32_t(p.pair.size());
    const uint16_t* w = columns.weight.data() + columns.offset[d];
    for (uint32_t k = 0; k < columns.count[d]; k += 2) {
      const uint32_t second = k + 1 < columns.count[d] ? w[k + 1] : 0;
      p.pair.push_back(int32_t(uint32_t(w[k]) | second << 16));
    }
  }
  p.begin[m] = uint32_t(p.pair.size());
  return p;
}

// The same sums as average_columns, two taps per multiply-add: one 64-bit load takes a pixel's
// channels (and one value more, ignored), the next tap's pixel is interleaved with it, and
// pmaddwd weighs both at once. The reduced row has room past its end for the loads of the last
// pixel (a tap of weight 0 after an odd count).
template <int kChannels>
void average_columns_sse2(const uint16_t* __restrict reduced, const PairedWeights& columns,
                          int64_t dw, uint8_t* __restrict out) {
  const __m128i half = _mm_set1_epi32(1 << (kFinalShift - 1));
  const int32_t* pairs = columns.pair.data();
  for (int64_t dx = 0; dx < dw; ++dx, out += 3) {
    const uint16_t* p = reduced + columns.start[size_t(dx)];
    const int32_t* w = pairs + columns.begin[size_t(dx)];
    const int32_t* end = pairs + columns.begin[size_t(dx) + 1];
    __m128i sum = half;
    for (; w < end; ++w, p += 2 * kChannels) {
      const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + kChannels));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_set1_epi32(*w)));
    }
    sum = _mm_srli_epi32(sum, kFinalShift);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
    const uint32_t rgb = uint32_t(_mm_cvtsi128_si32(bytes));
    std::memcpy(out, &rgb, 3);
  }
}
#endif

#ifdef VELMORA_STRETCH_AVX2
// The horizontal weights laid out for two destination pixels at once, one in each 128-bit half:
// every pixel gets the same number of taps (the largest count, the extra taps weighing 0), two
// taps a word, each word repeated for the four 32-bit sums (R, G, B and one unused).
struct PixelPairWeights {
  uint32_t tap_pairs = 0;
  std::vector<uint32_t> start;  // per destination pixel: its first element in the reduced row
  std::vector<int32_t> words;   // per pixel pair and tap pair: 4 words of the first, 4 of the second
  size_t padding = 0;           // elements past the reduced row that the loads may read
};

PixelPairWeights pixel_pair_weights(const AxisWeights& columns, int channels) {
  PixelPairWeights p;
  const size_t m = columns.first.size();
  uint32_t taps = 0;
  for (size_t d = 0; d < m; ++d) taps = std::max(taps, columns.count[d]);
  p.tap_pairs = (taps + 1) / 2;
  p.start.resize(m);
  for (size_t d = 0; d < m; ++d) p.start[d] = columns.first[d] * uint32_t(channels);
  p.words.resize((m + 1) / 2 * p.tap_pairs * 8);
  for (size_t d = 0; d < m; ++d) {
    const uint16_t* w = columns.weight.data() + columns.offset[d];
    const uint32_t count = columns.count[d];
    for (uint32_t j = 0; j < p.tap_pairs; ++j) {
      const uint32_t lo = 2 * j < count ? w[2 * j] : 0;
      const uint32_t hi = 2 * j + 1 < count ? w[2 * j + 1] : 0;
      int32_t* word = p.words.data() + ((d / 2) * p.tap_pairs + j) * 8 + (d % 2) * 4;
      for (int i = 0; i < 4; ++i) word[i] = int32_t(lo | hi << 16);
    }
  }
  // The last load of a pixel starts at tap 2 * tap_pairs - 2 and reads 8 values.
  p.padding = size_t(2 * p.tap_pairs) * size_t(channels) + 8;
  return p;
}

// Two destination pixels per step: 8 values from each pixel's tap pair (one 128-bit half
// each), shuffled into (R0 R1 G0 G1 B0 B1 0 0) so that one multiply-add weighs two taps of
// three channels for both pixels.
template <int kChannels>
__attribute__((target("avx2"))) void average_columns_avx2(const uint16_t* __restrict reduced,
                                                          const PixelPairWeights& columns,
                                                          int64_t dw, uint8_t* __restrict out) {
  // Byte indices into one half: taps t and t + 1 of R, G, B; the last two values zeroed.
  const __m256i pairing = kChannels == 3
      ? _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -128, -128, -128, -128,
                         0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -128, -128, -128, -128)
      : _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, -128, -128, -128, -128,
                         0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, -128, -128, -128, -128);
  const __m256i half = _mm256_set1_epi32(1 << (kFinalShift - 1));
  const uint32_t tap_pairs = columns.tap_pairs;
  const int32_t* words = columns.words.data();
  for (int64_t a = 0; a < dw; a += 2) {
    const int64_t b = a + 1 < dw ? a + 1 : a;
    const uint16_t* pa = reduced + columns.start[size_t(a)];
    const uint16_t* pb = reduced + columns.start[size_t(b)];
    const int32_t* w = words + size_t(a / 2) * tap_pairs * 8;
    __m256i sum = half;
    for (uint32_t j = 0; j < tap_pairs; ++j, pa += 2 * kChannels, pb += 2 * kChannels, w += 8) {
      const __m256i v = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb)), 1);
      const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(v, pairing), weights));
    }
    sum = _mm256_srli_epi32(sum, kFinalShift);
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(sum, sum), sum);
    const uint32_t first = uint32_t(_mm256_cvtsi256_si32(bytes));
    std::memcpy(out + 3 * a, &first, 3);
    if (b != a) {
      const uint32_t second = uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
      std::memcpy(out + 3 * b, &second, 3);
    }
  }
}
#endif

// The reduced row when the width does not change: rounded back to 8 bits, alpha dropped.
template <int kChannels>
void round_columns(const uint16_t* __restrict reduced, int64_t width, uint8_t* __restrict out) {
  constexpr uint32_t kHalf = 1u << (kFractionBits - 1);
  for (int64_t x = 0; x < width; ++x, reduced += kChannels, out += 3) {
    out[0] = uint8_t((reduced[0] + kHalf) >> kFractionBits);
    out[1] = uint8_t((reduced[1] + kHalf) >> kFractionBits);
    out[2] = uint8_t((reduced[2] + kHalf) >> kFractionBits);
  }
}

template <int kChannels>
void draw_area_average(const Raster& source, Raster& result) {
  const int64_t sw = source.width, sh = source.height;
  const int64_t dw = result.width, dh = result.height;
  const AxisWeights rows = area_weights(sh, dh, kVerticalBits);
  AxisWeights columns;
  if (dw != sw) columns = area_weights(sw, dw, kHorizontalBits);
  const size_t length = size_t(sw) * kChannels;
  // Room for the values past the row that the loads of the last pixels take along: their
  // weights are 0, but the values must exist.
  size_t padding = 4;
#ifdef VELMORA_STRETCH_AVX2
  const bool wide = have_avx2();
  PixelPairWeights pixel_pairs;
  if (wide && dw != sw) {
    pixel_pairs = pixel_pair_weights(columns, kChannels);
    padding = std::max(padding, pixel_pairs.padding);
  }
#endif
#ifdef __SSE2__
  PairedWeights paired;
  if (dw != sw) paired = pair_weights(columns, kChannels);
#endif
  std::vector<uint32_t> acc(length);
  std::vector<uint16_t> reduced(length + padding);
  for (int64_t dy = 0; dy < dh; ++dy) {
    reduce_rows(source, rows, dy, length, acc.data(), reduced.data());
    uint8_t* out = result.row(int32_t(dy));
    if (dw == sw) {
      round_columns<kChannels>(reduced.data(), dw, out);
    } else {
#if defined(VELMORA_STRETCH_AVX2)
      if (wide) {
        average_columns_avx2<kChannels>(reduced.data(), pixel_pairs, dw, out);
      } else {
        average_columns_sse2<kChannels>(reduced.data(), paired, dw, out);
      }
#elif defined(__SSE2__)
      average_columns_sse2<kChannels>(reduced.data(), paired, dw, out);
#else
      average_columns<kChannels>(reduced.data(), columns, dw, out);
#endif
    }
  }
}

}  // namespace

Raster stretch_draw(const Raster& source, int32_t width, int32_t height, size_t max_bytes) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (source.empty()) {
    // Nothing is drawn from an empty source: the new bitmap stays black.
    return Raster::allocate(width, height, PixelFormat::kRgb24, max_bytes, "stretch");
  }
  check_source(source);
  // Every path below writes every byte of the result.
  Raster result = Raster::allocate_for_overwrite(width, height, PixelFormat::kRgb24, max_bytes,
                                               "stretch");
  if (result.empty()) return result;
  try {
    const bool rgba = source.format == PixelFormat::kRgba32;
    if (rgba && has_real_alpha(source)) {
      draw_premultiplied(source, result);
    } else if (source.width == result.width && source.height == result.height) {
      copy_same_size(source, result);
    } else if (rgba) {
      draw_area_average<4>(source, result);
    } else {
      draw_area_average<3>(source, result);
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("stretch: out of memory");
  } catch (const std::length_error&) {
    throw EOutOfMemory("stretch: out of memory");
  }
  return result;
}

}  // namespace velmora
