// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/stretch.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "picture/cpu_features.h"
#include "picture/errors.h"
#include "picture/stretch_separable.h"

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
namespace stretch {
namespace {

// The reduced row of the area filter keeps 7 bits below the unit (values up to 255 << 7, within
// int16). The largest horizontal sum, (255 << 7) << 14 plus the rounding term, stays below 2^31.
constexpr int kAreaFractionBits = 7;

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
      w.weight.push_back(int16_t(scaled - previous));
      previous = scaled;
    }
  }
  return w;
}

struct KernelTable {
  const Kernel* kernels[3];
  size_t size = 0;
};

KernelTable make_table() {
  KernelTable t;
  t.kernels[t.size++] = &kPlainKernel;
#ifdef VELMORA_KERNELS_X86
  t.kernels[t.size++] = &kSse2Kernel;
  if (cpu_has_avx2()) t.kernels[t.size++] = &kAvx2Kernel;
#endif
  return t;
}

// The horizontal weights in the layout KERNEL reads, with the vectors that hold them.
struct ColumnPlan {
  ColumnTaps taps{};
  std::vector<uint32_t> start;
  std::vector<uint32_t> begin;
  std::vector<int32_t> words;
  size_t padding = 4;  // values past the reduced row that the loads of the last pixels may read
};

int32_t two_weights(int16_t lo, int16_t hi) {
  return int32_t(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16);
}

void plan_columns(ColumnLayout layout, const AxisWeights& columns, int channels, int shift,
                  ColumnPlan& p) {
  const size_t m = columns.first.size();
  p.taps.width = int64_t(m);
  p.taps.shift = shift;
  p.taps.first = columns.first.data();
  p.taps.count = columns.count.data();
  p.taps.offset = columns.offset.data();
  p.taps.weight = columns.weight.data();
  if (layout == ColumnLayout::kTaps) return;
  p.start.resize(m);
  for (size_t d = 0; d < m; ++d) p.start[d] = columns.first[d] * uint32_t(channels);
  p.taps.start = p.start.data();
  if (layout == ColumnLayout::kPairs) {
    p.begin.resize(m + 1);
    p.words.reserve(columns.weight.size() / 2 + m);
    for (size_t d = 0; d < m; ++d) {
      p.begin[d] = uint32_t(p.words.size());
      const int16_t* w = columns.weight.data() + columns.offset[d];
      for (uint32_t k = 0; k < columns.count[d]; k += 2) {
        p.words.push_back(two_weights(w[k], k + 1 < columns.count[d] ? w[k + 1] : 0));
      }
    }
    p.begin[m] = uint32_t(p.words.size());
    p.taps.begin = p.begin.data();
    p.taps.pair = p.words.data();
    return;
  }
  // Pixel pairs: every pixel gets the largest count of taps, the extra ones weighing 0.
  uint32_t taps = 0;
  for (size_t d = 0; d < m; ++d) taps = std::max(taps, columns.count[d]);
  const uint32_t tap_pairs = (taps + 1) / 2;
  p.words.assign((m + 1) / 2 * tap_pairs * 8, 0);
  for (size_t d = 0; d < m; ++d) {
    const int16_t* w = columns.weight.data() + columns.offset[d];
    const uint32_t count = columns.count[d];
    for (uint32_t j = 0; j < tap_pairs; ++j) {
      const int16_t lo = 2 * j < count ? w[2 * j] : 0;
      const int16_t hi = 2 * j + 1 < count ? w[2 * j + 1] : 0;
      int32_t* word = p.words.data() + ((d / 2) * tap_pairs + j) * 8 + (d % 2) * 4;
      for (int i = 0; i < 4; ++i) word[i] = two_weights(lo, hi);
    }
  }
  p.taps.tap_pairs = tap_pairs;
  p.taps.words = p.words.data();
  // The last load of a pixel starts at tap 2 * tap_pairs - 2 and reads 8 values.
  p.padding = std::max(p.padding, size_t(2 * tap_pairs) * size_t(channels) + 8);
}

// The reduced row when the width does not change: rounded back to 8 bits, alpha dropped.
void round_columns(const int16_t* reduced, int channels, int fraction_bits, int64_t width,
                   uint8_t* out) {
  const int32_t half = int32_t(1) << (fraction_bits - 1);
  for (int64_t x = 0; x < width; ++x, reduced += channels, out += 3) {
    for (int c = 0; c < 3; ++c) {
      const int32_t v = (reduced[c] + half) >> fraction_bits;
      out[c] = uint8_t(std::clamp(v, 0, 255));
    }
  }
}

// floor((i + 0.5) * n / m): the source pixel under the centre of destination pixel I.
inline uint32_t centre_sample(int64_t i, int64_t n, int64_t m) {
  return uint32_t(((2 * i + 1) * n) / (2 * m));
}

void draw_premultiplied(const Raster& source, const PixelRect& window, Raster& result) {
  const int64_t sw = window.width, sh = window.height;
  const int64_t dw = result.width, dh = result.height;
  std::vector<uint32_t> column(static_cast<size_t>(dw));
  for (int64_t x = 0; x < dw; ++x) column[size_t(x)] = (centre_sample(x, sw, dw) + uint32_t(window.x)) * 4;
  for (int64_t y = 0; y < dh; ++y) {
    const uint8_t* src = source.row(int32_t(centre_sample(y, sh, dh)) + window.y);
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

void copy_same_size(const Raster& source, const PixelRect& window, Raster& result) {
  const int channels = source.channels();
  for (int32_t y = 0; y < window.height; ++y) {
    const uint8_t* p = source.row(window.y + y) + size_t(window.x) * size_t(channels);
    uint8_t* out = result.row(y);
    if (channels == 3) {
      std::memcpy(out, p, result.stride());
      continue;
    }
    for (int32_t x = 0; x < window.width; ++x, p += 4, out += 3) {
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
    }
  }
}

}  // namespace

std::span<const Kernel* const> runnable_kernels() {
  static const KernelTable table = make_table();
  return {table.kernels, table.size};
}

void check_source(const Raster& source) {
  size_t need = source.stride() * size_t(source.height);
  if (source.pixels.size() < need) throw_invalid("stretch", "pixel data shorter than the picture");
}

// Alpha in use: some alpha strictly between 0 and 255, or both 0 and 255 present.
bool has_real_alpha(const Raster& source, const PixelRect& window) {
  bool seen_clear = false;
  bool seen_opaque = false;
  for (int32_t y = window.y; y < window.y + window.height; ++y) {
    const uint8_t* p = source.row(y) + size_t(window.x) * 4;
    for (int32_t x = 0; x < window.width; ++x, p += 4) {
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

bool has_real_alpha(const Raster& source) {
  return has_real_alpha(source, whole_of(source.width, source.height));
}

void draw_separable(const Kernel& kernel, const Raster& source, const PixelRect& window,
                    Raster& result, const AxisWeights& rows, const AxisWeights* columns,
                    int fraction_bits) {
  const int channels = source.channels();
  const size_t length = size_t(window.width) * size_t(channels);
  const size_t left = size_t(window.x) * size_t(channels);
  const int final_shift = kWeightBits + fraction_bits;
  ColumnPlan plan;
  if (columns) plan_columns(kernel.layout, *columns, channels, final_shift, plan);
  auto average = channels == 4 ? kernel.average_columns_rgba : kernel.average_columns_rgb;
  std::vector<int16_t> reduced(length + plan.padding);
  RowTaps taps{nullptr, source.stride(), nullptr, 0, kWeightBits - fraction_bits};
  for (int32_t dy = 0; dy < result.height; ++dy) {
    taps.base = source.row(window.y + int32_t(rows.first[size_t(dy)])) + left;
    taps.weight = rows.weight.data() + rows.offset[size_t(dy)];
    taps.count = rows.count[size_t(dy)];
    const size_t done = kernel.reduce_rows(taps, 0, length, reduced.data());
    if (done < length) kPlainKernel.reduce_rows(taps, done, length, reduced.data());
    uint8_t* out = result.row(dy);
    if (columns) {
      average(reduced.data(), plan.taps, out);
    } else {
      round_columns(reduced.data(), channels, fraction_bits, result.width, out);
    }
  }
}

Raster stretch_draw_using(const Kernel& kernel, const Raster& source, int32_t width,
                          int32_t height, size_t max_bytes) {
  return stretch_window_using(kernel, source, whole_of(source.width, source.height), width,
                              height, max_bytes);
}

Raster stretch_window_using(const Kernel& kernel, const Raster& source, const PixelRect& part,
                            int32_t width, int32_t height, size_t max_bytes) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  const PixelRect window = inside(part, source.width, source.height);
  if (source.empty() || window.width == 0 || window.height == 0) {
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
    if (rgba && has_real_alpha(source, window)) {
      draw_premultiplied(source, window, result);
    } else if (window.width == result.width && window.height == result.height) {
      copy_same_size(source, window, result);
    } else {
      const AxisWeights rows = area_weights(window.height, height, kWeightBits);
      AxisWeights columns;
      if (width != window.width) columns = area_weights(window.width, width, kWeightBits);
      draw_separable(kernel, source, window, result, rows,
                     width != window.width ? &columns : nullptr, kAreaFractionBits);
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("stretch: out of memory");
  } catch (const std::length_error&) {
    throw EOutOfMemory("stretch: out of memory");
  }
  return result;
}

}  // namespace stretch

Raster stretch_draw(const Raster& source, int32_t width, int32_t height, size_t max_bytes) {
  return stretch::stretch_draw_using(stretch::fastest_kernel(), source, width, height, max_bytes);
}

}  // namespace velmora
