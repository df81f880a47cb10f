// SPDX-License-Identifier: GPL-3.0-or-later
// The plain kernel: what every processor runs, and the reference the others must match byte for
// byte. Compiled without any instruction-set flag.
#include "picture/stretch_kernel.h"

namespace velmora::stretch {
namespace {

// Clamps to the signed 16-bit range; negative weights can push a sum past what any single input
// value reaches.
inline int16_t saturate16(int32_t v) {
  return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

inline uint8_t clamp_byte(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// A block of the row at a time, so each source row is read straight through once per block.
size_t reduce_rows(const RowTaps& t, size_t from, size_t length, int16_t* __restrict reduced) {
  // Sums for up to 512 values at a time sit in a 2 KB stack array. A length of 1100 from 0 runs as
  // blocks of 512, 512 and 76.
  constexpr size_t kBlock = 512;
  // Adding half before the right shift rounds to nearest. With shift 14, half is 8192, and a sum
  // of 24576 gives (24576 + 8192) >> 14 = 2. The shift must be at least 1.
  const int32_t half = int32_t(1) << (t.shift - 1);
  int32_t acc[kBlock];
  for (size_t i0 = from; i0 < length; i0 += kBlock) {
    const size_t n = length - i0 < kBlock ? length - i0 : kBlock;
    for (size_t i = 0; i < n; ++i) acc[i] = half;
    const uint8_t* r = t.base + i0;
    for (uint32_t k = 0; k < t.count; ++k, r += t.stride) {
      const int32_t w = t.weight[k];
      // Each source row's slice [i0, i0 + n) is read straight through, once per block.
      for (size_t i = 0; i < n; ++i) acc[i] += int32_t(r[i]) * w;
    }
    for (size_t i = 0; i < n; ++i) reduced[i0 + i] = saturate16(acc[i] >> t.shift);
  }
  // Always finishes the whole range, so the driver is left nothing to complete.
  return length;
}

template <int kChannels>
void average_columns(const int16_t* __restrict reduced, const ColumnTaps& c,
                     uint8_t* __restrict out) {
  const int32_t half = int32_t(1) << (c.shift - 1);
  for (int64_t dx = 0; dx < c.width; ++dx, out += 3) {
    // first[dx] counts pixels, so it is scaled by kChannels to give an element index. With 4
    // channels only p[0..2] are read, which skips the fourth word.
    const int16_t* p = reduced + size_t(c.first[dx]) * kChannels;
    const int16_t* weight = c.weight + c.offset[dx];
    const uint32_t count = c.count[dx];
    int32_t r = half, g = half, b = half;
    for (uint32_t k = 0; k < count; ++k, p += kChannels) {
      const int32_t w = weight[k];
      r += p[0] * w;
      g += p[1] * w;
      b += p[2] * w;
    }
    // The same rounding as reduce_rows, then a clamp, since weighted sums of 16-bit intermediates
    // can fall outside 0..255.
    out[0] = clamp_byte(r >> c.shift);
    out[1] = clamp_byte(g >> c.shift);
    out[2] = clamp_byte(b >> c.shift);
  }
}

void average_columns_float(const float* __restrict row, const FloatColumns& c,
                           float* __restrict out) {
  for (int64_t dx = 0; dx < c.width; ++dx, out += 4) {
    const float* p = row + size_t(c.first[dx]) * 4;
    const float* w = c.weight + c.offset[dx];
    float v0 = 0, v1 = 0, v2 = 0, v3 = 0;
    // Taps are added in order, one multiply and one add each. The vector kernels must keep exactly
    // this order to match to the bit.
    for (uint32_t k = 0; k < c.count[dx]; ++k, p += 4) {
      v0 += w[k] * p[0];
      v1 += w[k] * p[1];
      v2 += w[k] * p[2];
      v3 += w[k] * p[3];
    }
    out[0] = v0;
    out[1] = v1;
    out[2] = v2;
    out[3] = v3;
  }
}

void accumulate_float(const float* __restrict line, float w, size_t length, float* __restrict to) {
  for (size_t i = 0; i < length; ++i) to[i] += w * line[i];
}

void split_planes(const uint8_t* __restrict row, size_t width, const PlaneSplit& split,
                  int16_t* __restrict planes, size_t stride) {
  const size_t n = size_t(split.channels);
  int16_t* __restrict r = planes;
  int16_t* __restrict g = planes + stride;
  int16_t* __restrict b = planes + 2 * stride;
  // With no decode table, the byte values 0..255 go into the planes unchanged.
  if (!split.decode) {
    for (size_t x = 0; x < width; ++x, row += n) {
      r[x] = row[0];
      g[x] = row[1];
      b[x] = row[2];
    }
    return;
  }
  const int16_t* decode = split.decode;
  for (size_t x = 0; x < width; ++x, row += n) {
    // The table is indexed by a byte, so it must hold 256 entries.
    r[x] = decode[row[0]];
    g[x] = decode[row[1]];
    b[x] = decode[row[2]];
  }
}

void split_words(const int16_t* __restrict row, int channels, size_t width,
                 int16_t* __restrict planes, size_t stride) {
  const size_t n = size_t(channels);
  // Only the first three words of each pixel are copied; a fourth channel is stepped over by n.
  for (size_t x = 0; x < width; ++x, row += n) {
    planes[x] = row[0];
    planes[stride + x] = row[1];
    planes[2 * stride + x] = row[2];
  }
}

void filter_planes_across(const int16_t* __restrict in, size_t stride, const PlaneTaps& t,
                          int16_t* __restrict out) {
  // Plane c starts at in + c * stride, and its results are interleaved into out as three words per
  // pixel.
  for (int c = 0; c < 3; ++c, in += stride) {
    const int16_t* weight = t.weight;
    for (int64_t d = 0; d < t.width; ++d, weight += t.taps) {
      const int16_t* p = in + t.first[d];
      int32_t sum = t.offset;
      // All `taps` weights are read, including the zero padding, so each plane must stay readable
      // taps values past first[d].
      for (uint32_t k = 0; k < t.taps; ++k) sum += int32_t(p[k]) * weight[k];
      out[3 * d + c] = saturate16(sum >> t.shift);
    }
  }
}

// A block of the row at a time, the sums kept in a small array.
void filter_plane_rows(const PlaneRows& t, size_t length, uint16_t* __restrict out) {
  constexpr size_t kBlock = 512;
  int32_t acc[kBlock];
  for (size_t i0 = 0; i0 < length; i0 += kBlock) {
    const size_t n = length - i0 < kBlock ? length - i0 : kBlock;
    for (size_t i = 0; i < n; ++i) acc[i] = t.offset;
    for (uint32_t j = 0; j < t.pairs; ++j) {
      const int16_t* a = t.row[2 * j] + i0;
      const int16_t* b = t.row[2 * j + 1] + i0;
      // The low half is the first row's weight, sign-extended by the int16_t cast. The word
      // 0xFFFF0040 gives wa = 64 and wb = -1.
      const int32_t wa = int16_t(uint32_t(t.weight[j]) & 0xFFFF);
      const int32_t wb = int16_t(uint32_t(t.weight[j]) >> 16);
      for (size_t i = 0; i < n; ++i) acc[i] += a[i] * wa + b[i] * wb;
    }
    for (size_t i = 0; i < n; ++i) {
      const int32_t v = acc[i] >> t.shift;
      // The shifted sum is clamped to the unsigned 16-bit range.
      out[i0 + i] = uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
    }
  }
}

void pack_values(const int16_t* __restrict values, size_t count, uint8_t* __restrict out) {
  for (size_t i = 0; i < count; ++i) out[i] = clamp_byte(values[i]);
}

}  // namespace

// The entries follow the Kernel field order. kTaps means the column functions read only first,
// count, offset and weight from ColumnTaps.
const Kernel kPlainKernel = {"plain",
                             reduce_rows,
                             ColumnLayout::kTaps,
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
