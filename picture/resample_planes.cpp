#include "picture/resample_planes.h"

#include <algorithm>
#include <vector>

#include "picture/colour_space.h"

// The numbers between the passes, with 14-bit weights (w summing to 2^14 for each pixel):
// - sRGB values: the planes hold 0..255; the horizontal sums keep 6 bits below the unit (the
//   filters' negative lobes overshoot 0..255, and 255 * 1.3 << 6 still fits a signed word); the
//   vertical sums are rounded to whole values and clamped to 0..255 at the end.
// - linear light: the planes hold the 16-bit light less 32768 (colour_space.h); as the weights
//   sum to exactly 2^14, adding 32768 << 14 to a horizontal sum gives back the sum of the light
//   itself, which keeps 14 bits below 1.0 between the passes (room for the overshoot in a signed
//   word); the vertical sums are rounded to 16 bits, clamped to 0..65535 and encoded to sRGB by
//   the 65536-entry table.
// Every sum stays below 2^31: the weights' magnitudes sum to well under twice 2^14.

namespace velmora {
namespace {

using stretch::kPlaneStep;
using stretch::kPlaneTapStep;

size_t round_up(size_t n, size_t step) { return (n + step - 1) / step * step; }

struct PassNumbers {
  int32_t across_offset;
  int across_shift;
  int32_t down_offset;
  int down_shift;
};

constexpr PassNumbers kSrgbValues = {1 << 7, 8, 1 << 19, 20};
constexpr PassNumbers kLinearLight = {(32768 << 14) + (1 << 15), 16, 1 << 11, 12};

// The horizontal weights padded to whole steps of kPlaneTapStep, the padding weighing 0.
struct AcrossPlan {
  std::vector<int16_t> weight;
  stretch::PlaneTaps taps{};
};

void plan_across(const stretch::AxisWeights& columns, const PassNumbers& numbers,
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
  plan.taps = {int64_t(m), taps,     columns.first.data(), plan.weight.data(), numbers.across_offset,
               numbers.across_shift, nullptr, 0};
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

}  // namespace

void draw_planes(const stretch::Kernel& kernel, const Raster& source, const PixelRect& window,
                 Raster& result, const stretch::AxisWeights& rows,
                 const stretch::AxisWeights* columns, bool linear) {
  const PassNumbers& numbers = linear ? kLinearLight : kSrgbValues;
  const size_t sw = size_t(window.width), dw = size_t(result.width);
  const size_t left = size_t(window.x) * size_t(source.channels());

  AcrossPlan across;
  if (columns) plan_across(*columns, numbers, across);
  DownPlan down;
  plan_down(rows, down);

  const int16_t* decode = linear ? srgb_to_linear16_table() : nullptr;
  const stretch::PlaneSplit split{source.channels(), decode, linear16_segments().c0};
  // One source row's planes, each readable a whole step of taps past its end.
  const size_t in_stride = round_up(sw + across.taps.taps, kPlaneStep);
  std::vector<int16_t> planes(columns ? 3 * in_stride : 0);
  // The ring of rows averaged across, as many as one destination row needs; a row is made once,
  // when the first destination row that needs it comes, and dropped when no later one does.
  const size_t length = round_up(3 * dw, kPlaneStep);
  uint32_t ring_rows = 0;
  for (uint32_t c : rows.count) ring_rows = std::max(ring_rows, c);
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
        kernel.split_planes(p, sw, split, planes.data(), in_stride);
        // The source row after this one is fetched while this one is averaged across: the
        // horizontal pass computes long enough to hide the memory's latency.
        across.taps.ahead = nullptr;
        if (made + 1 < window.height) {
          across.taps.ahead = source.row(window.y + int32_t(made) + 1) + left;
          across.taps.ahead_bytes = sw * size_t(source.channels());
        }
        kernel.filter_planes_across(planes.data(), in_stride, across.taps, slot);
        continue;
      }
      // The width unchanged: each value as a single weight of 2^14 would give it.
      const size_t n = size_t(source.channels());
      for (size_t x = 0; x < sw; ++x, p += n) {
        for (size_t c = 0; c < 3; ++c) {
          const int32_t v = decode ? decode[p[c]] : p[c];
          slot[3 * x + c] = int16_t(((v << 14) + numbers.across_offset) >> numbers.across_shift);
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
                                  down.begin[size_t(dy) + 1] - word, numbers.down_offset,
                                  numbers.down_shift};
    kernel.filter_plane_rows(taps, length, sums.data());
    kernel.pack_values(sums.data(), 3 * dw, linear ? linear16_to_srgb_table() : nullptr,
                       result.row(dy));
  }
}

}  // namespace velmora
