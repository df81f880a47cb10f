// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/resample_planes.h"

#include <algorithm>
#include <vector>

#include "picture/colour_space.h"

// Two orders of the passes, with 14-bit weights (w summing to 2^14 for each pixel):
// - sRGB values: the source rows behind a destination row are averaged down on their bytes
//   (reduce_rows, as the area stretch does), keeping 6 bits below the unit (the filters'
//   negative lobes overshoot 0..255, and 255 * 1.3 << 6 still fits a signed word); the reduced
//   row is split into planes, averaged across, rounded to whole values and clamped to 0..255.
//   Shrinking, the rows are averaged at the source's width and the columns at the destination's
//   height: the multiply-adds are as many either way, but the bytes need no pass of their own.
// - linear light: each source row is split into planes of its 16-bit light less 32768
//   (colour_space.h) once, averaged across into a ring of rows, and the ring averaged down. As
//   the weights sum to exactly 2^14, adding 32768 << 14 to a horizontal sum gives back the sum
//   of the light itself, which keeps 14 bits below 1.0 between the passes (room for the
//   overshoot in a signed word); the vertical sums are rounded to 16 bits, clamped to 0..65535
//   and encoded to sRGB by the 65536-entry table. Averaging down first would decode every
//   source row once for each destination row it serves.
// Every sum stays below 2^31: the weights' magnitudes sum to well under twice 2^14.

namespace velmora {
namespace {

using stretch::kPlaneStep;
using stretch::kPlaneTapStep;

size_t round_up(size_t n, size_t step) { return (n + step - 1) / step * step; }

// Between the passes in sRGB values: 6 bits below the unit.
constexpr int kFractionBits = 6;

// The linear light's horizontal sums to 14 bits below 1.0, and its vertical ones to 16 bits.
constexpr int32_t kAcrossOffset = (32768 << 14) + (1 << 15);
constexpr int kAcrossShift = 16;
constexpr int32_t kDownOffset = 1 << 11;
constexpr int kDownShift = 12;

// The horizontal weights padded to whole steps of kPlaneTapStep, the padding weighing 0.
struct AcrossPlan {
  std::vector<int16_t> weight;
  stretch::PlaneTaps taps{};
};

void plan_across(const stretch::AxisWeights& columns, int32_t offset, int shift,
                 AcrossPlan& plan) {
  const size_t m = columns.first.size();
  uint32_t most = 0;
  for (uint32_t c : columns.count) most = std::max(most, c);
  const uint32_t taps = uint32_t(round_up(most, kPlaneTapStep));
  plan.weight.assign(m * taps, 0);
  for (size_t d = 0; d < m; ++d) {
    std::copy_n(columns.weight.begin() + columns.offset[d], columns.count[d],
                plan.weight.begin() + ptrdiff_t(d * taps));
  }
  plan.taps = {int64_t(m), taps, columns.first.data(), plan.weight.data(), offset, shift};
}

uint32_t most_rows(const stretch::AxisWeights& rows) {
  uint32_t most = 0;
  for (uint32_t c : rows.count) most = std::max(most, c);
  return most;
}

void draw_srgb(const stretch::Kernel& kernel, const Raster& source, const PixelRect& window,
               Raster& result, const stretch::AxisWeights& rows,
               const stretch::AxisWeights* columns) {
  const int channels = source.channels();
  const size_t sw = size_t(window.width), dw = size_t(result.width);
  const size_t length = sw * size_t(channels);
  const size_t left = size_t(window.x) * size_t(channels);

  AcrossPlan across;
  if (columns) plan_across(*columns, 1 << (stretch::kWeightBits + kFractionBits - 1),
                           stretch::kWeightBits + kFractionBits, across);
  // The reduced row, with room for the last block of a vector kernel; its planes, each
  // readable a whole step of taps past its end; the destination row in words.
  std::vector<int16_t> reduced(round_up(length, kPlaneStep));
  const size_t stride = round_up(sw + across.taps.taps, kPlaneStep);
  std::vector<int16_t> planes(columns ? 3 * stride : 0);
  std::vector<int16_t> words(columns ? 3 * dw : 0);

  stretch::RowTaps taps{nullptr, source.stride(), nullptr, 0,
                        stretch::kWeightBits - kFractionBits};
  for (int32_t dy = 0; dy < result.height; ++dy) {
    const size_t d = size_t(dy);
    taps.base = source.row(window.y + int32_t(rows.first[d])) + left;
    taps.weight = rows.weight.data() + rows.offset[d];
    taps.count = rows.count[d];
    // The rows the next destination row reads beyond these, asked for while these are summed.
    taps.ahead = nullptr;
    if (d + 1 < rows.first.size()) {
      const int64_t from = std::max<int64_t>(rows.first[d] + rows.count[d], rows.first[d + 1]);
      const int64_t end = int64_t(rows.first[d + 1]) + rows.count[d + 1];
      if (from < end) {
        taps.ahead = source.row(window.y + int32_t(from)) + left;
        taps.ahead_bytes = size_t(end - from - 1) * source.stride() + length;
      }
    }
    const size_t done = kernel.reduce_rows(taps, 0, length, reduced.data());
    if (done < length) stretch::kPlainKernel.reduce_rows(taps, done, length, reduced.data());

    uint8_t* out = result.row(dy);
    if (!columns) {
      // The width unchanged: the reduced values rounded to whole ones.
      const int16_t* p = reduced.data();
      for (size_t x = 0; x < dw; ++x, p += channels) {
        for (size_t c = 0; c < 3; ++c) {
          const int32_t v = (p[c] + (1 << (kFractionBits - 1))) >> kFractionBits;
          out[3 * x + c] = uint8_t(std::clamp(v, 0, 255));
        }
      }
      continue;
    }
    kernel.split_words(reduced.data(), channels, sw, planes.data(), stride);
    kernel.filter_planes_across(planes.data(), stride, across.taps, words.data());
    kernel.pack_values(words.data(), 3 * dw, out);
  }
}

// The vertical weights two rows a word, the second of an odd count 0.
struct DownPlan {
  std::vector<uint32_t> begin;  // of each destination row's words
  std::vector<int32_t> words;
};

void plan_down(const stretch::AxisWeights& rows, DownPlan& plan) {
  const size_t m = rows.first.size();
  plan.begin.resize(m + 1);
  for (size_t d = 0; d < m; ++d) {
    plan.begin[d] = uint32_t(plan.words.size());
    const int16_t* w = rows.weight.data() + rows.offset[d];
    for (uint32_t k = 0; k < rows.count[d]; k += 2) {
      const int16_t second = k + 1 < rows.count[d] ? w[k + 1] : 0;
      plan.words.push_back(int32_t(uint32_t(uint16_t(w[k])) | uint32_t(uint16_t(second)) << 16));
    }
  }
  plan.begin[m] = uint32_t(plan.words.size());
}

void draw_linear(const stretch::Kernel& kernel, const Raster& source, const PixelRect& window,
                 Raster& result, const stretch::AxisWeights& rows,
                 const stretch::AxisWeights* columns) {
  const size_t sw = size_t(window.width), dw = size_t(result.width);
  const size_t n = size_t(source.channels());
  const size_t left = size_t(window.x) * n;

  AcrossPlan across;
  if (columns) plan_across(*columns, kAcrossOffset, kAcrossShift, across);
  DownPlan down;
  plan_down(rows, down);

  const int16_t* decode = srgb_to_linear16_table();
  const uint8_t* encode = linear16_to_srgb_table();
  const stretch::PlaneSplit split{source.channels(), decode, &linear16_segments()};
  // One source row's planes, each readable a whole step of taps past its end.
  const size_t stride = round_up(sw + across.taps.taps, kPlaneStep);
  std::vector<int16_t> planes(columns ? 3 * stride : 0);
  // The ring of rows averaged across, as many as one destination row needs; a row is made once,
  // when the first destination row that needs it comes, and dropped when no later one does.
  const size_t length = round_up(3 * dw, kPlaneStep);
  const uint32_t ring_rows = most_rows(rows);
  std::vector<int16_t> ring(size_t(ring_rows) * length);
  std::vector<uint16_t> sums(length);
  std::vector<const int16_t*> row_of(size_t(ring_rows) + 1);

  int64_t made = 0;  // source rows made so far, in order
  for (int32_t dy = 0; dy < result.height; ++dy) {
    const int64_t first = rows.first[size_t(dy)];
    const uint32_t count = rows.count[size_t(dy)];
    for (made = std::max(made, first); made < first + count; ++made) {
      int16_t* slot = ring.data() + size_t(made % ring_rows) * length;
      const uint8_t* p = source.row(window.y + int32_t(made)) + left;
      if (columns) {
        kernel.split_planes(p, sw, split, planes.data(), stride);
        // The source row after this one is fetched while this one is averaged across: the
        // horizontal pass computes long enough to hide the memory's latency.
        across.taps.ahead = nullptr;
        if (made + 1 < window.height) {
          across.taps.ahead = source.row(window.y + int32_t(made) + 1) + left;
          across.taps.ahead_bytes = sw * n;
        }
        kernel.filter_planes_across(planes.data(), stride, across.taps, slot);
        continue;
      }
      // The width unchanged: each value as a single weight of 2^14 would give it.
      for (size_t x = 0; x < sw; ++x, p += n) {
        for (size_t c = 0; c < 3; ++c) {
          slot[3 * x + c] = int16_t(((int32_t(decode[p[c]]) << 14) + kAcrossOffset) >> kAcrossShift);
        }
      }
    }

    for (uint32_t k = 0; k < count; ++k) {
      row_of[k] = ring.data() + size_t((first + k) % ring_rows) * length;
    }
    // An odd count's last word weighs its second row 0: any row will do.
    row_of[count] = row_of[count - 1];
    const uint32_t word = down.begin[size_t(dy)];
    const stretch::PlaneRows taps{row_of.data(), down.words.data() + word,
                                  down.begin[size_t(dy) + 1] - word, kDownOffset, kDownShift};
    kernel.filter_plane_rows(taps, length, sums.data());
    uint8_t* out = result.row(dy);
    for (size_t i = 0; i < 3 * dw; ++i) out[i] = encode[sums[i]];
  }
}

}  // namespace

void draw_planes(const stretch::Kernel& kernel, const Raster& source, const PixelRect& window,
                 Raster& result, const stretch::AxisWeights& rows,
                 const stretch::AxisWeights* columns, bool linear) {
  if (linear) {
    draw_linear(kernel, source, window, result, rows, columns);
  } else {
    draw_srgb(kernel, source, window, result, rows, columns);
  }
}

}  // namespace velmora
