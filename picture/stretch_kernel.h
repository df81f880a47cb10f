// SPDX-License-Identifier: GPL-3.0-or-later
// The inner loops of the separable stretch and of the filters, one set per instruction set,
// each in a file of its own compiled for that instruction set (stretch_plain.cpp,
// stretch_sse2.cpp, stretch_avx2.cpp); stretch.cpp keeps the table of them and picks one at run
// time. Every kernel gives the plain kernel's numbers exactly.
//
// Only plain data crosses into a kernel file: raw pointers and integers, no standard-library
// types. A kernel file compiled with -mavx2 that instantiated an inline function shared with the
// rest of the program (a std::vector member, say) could have its copy chosen by the linker for
// every caller, and a processor without AVX2 would then run AVX2 instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/colour_space.h"

namespace velmora::stretch {

// The vertical pass of one destination row: `count` source rows from `base` on, `stride` bytes
// apart, weighed by weight[0..count) (signed, summing to 1 << vertical bits), each sum shifted
// right by `shift` (rounded to nearest) into a signed 16-bit value of the reduced row.
struct RowTaps {
  const uint8_t* base;
  size_t stride;
  const int16_t* weight;
  uint32_t count;
  int shift;
  // The bytes the next destination row will read first, which the kernel may ask the memory for
  // while it works (or null).
  const uint8_t* ahead = nullptr;
  size_t ahead_bytes = 0;
};

// The horizontal weights of one row, in the layouts the kernels read. Destination pixel d:
// - taps: count[d] taps from element first[d] * channels on, weights weight[offset[d]...];
// - pairs: from element start[d], the words pair[begin[d]] to pair[begin[d + 1]], two taps a
//   word (the low half the first), the second of an odd count 0;
// - pixel pairs: pixels 2j and 2j + 1 together, `tap_pairs` words each, every word repeated
//   four times for the first pixel and then four times for the second:
//   words[(j * tap_pairs + t) * 8 ...]; shorter pixels padded with weight 0.
enum class ColumnLayout : uint8_t { kTaps, kPairs, kPixelPairs };

struct ColumnTaps {
  int64_t width;  // destination pixels
  int shift;      // each sum shifted right by it (rounded to nearest), then clamped to 0..255
  const uint32_t* first;
  const uint32_t* count;
  const uint32_t* offset;
  const int16_t* weight;
  const uint32_t* start;
  const uint32_t* begin;
  const int32_t* pair;
  uint32_t tap_pairs;
  const int32_t* words;
};

// The float passes' horizontal weights: destination pixel d takes count[d] pixels of four floats
// from pixel first[d] on, with the weights weight[offset[d]...].
struct FloatColumns {
  int64_t width;
  const uint32_t* first;
  const uint32_t* count;
  const uint32_t* offset;
  const float* weight;
};

// The filters' integer passes (no alpha in use) average across on planes: a row's red, green
// and blue values apart, as signed 16-bit words, so that one multiply-add takes two neighbours
// of one channel; what they write is pixels again, three words each. In sRGB values the rows
// are averaged down first, on the bytes (reduce_rows), and the reduced row split into planes;
// in linear light each source row is split into planes of its light and averaged across first.
// The driver pads every buffer: horizontal weights come in steps of kPlaneTapStep per pixel (the
// unused ones 0) and every plane is readable that far past its last value; vertical lengths
// are rounded up to kPlaneStep values.
constexpr uint32_t kPlaneTapStep = 16;
constexpr size_t kPlaneStep = 32;

// How split_planes widens the 8-bit values of a row. DECODE null: each value as it is (0 to
// 255); otherwise its linear light in 16 bits less 32768, DECODE[v], which the vector kernels
// compute by the formula that defines the table (colour_space.h), from its coefficients.
struct PlaneSplit {
  int channels;  // bytes a pixel in the row: 3, or 4 with the fourth skipped
  const int16_t* decode;
  const Linear16Segments* formula;
};

// The horizontal weights of the planes: destination pixel d sums `taps` weights
// weight[d * taps...] against the plane's values from first[d] on; each sum plus `offset` is
// shifted right by `shift` and saturated to 16 signed bits.
struct PlaneTaps {
  int64_t width;
  uint32_t taps;  // a multiple of kPlaneTapStep
  const uint32_t* first;
  const int16_t* weight;
  int32_t offset;
  int shift;
  // The next source row, which the kernel may ask the memory for while it works (or null).
  const uint8_t* ahead = nullptr;
  size_t ahead_bytes = 0;
};

// The vertical pass of one destination row over rows of planes: the rows row[0..2 * pairs),
// taken two at a time against the words weight[0..pairs) (the first row's weight in the low
// half); each sum plus `offset` shifted right by `shift` and clamped to 0..65535.
struct PlaneRows {
  const int16_t* const* row;
  const int32_t* weight;
  uint32_t pairs;
  int32_t offset;
  int shift;
};

struct Kernel {
  const char* name;
  // Writes reduced[from, end) for an `end` of its choosing up to LENGTH and returns `end`; the
  // plain kernel finishes the rest.
  size_t (*reduce_rows)(const RowTaps& taps, size_t from, size_t length, int16_t* reduced);
  ColumnLayout layout;
  // The horizontal pass of one reduced row of 3 or 4 values a pixel into 24-bit pixels. The
  // reduced row has room past its end for the loads of the last pixel (their weights are 0).
  void (*average_columns_rgb)(const int16_t* reduced, const ColumnTaps& columns, uint8_t* out);
  void (*average_columns_rgba)(const int16_t* reduced, const ColumnTaps& columns, uint8_t* out);
  // The float passes, whose every kernel multiplies and adds in the same order, without fused
  // multiply-adds, so they too agree to the bit. out[d] = the weighed sum of ROW's pixels of
  // four floats, taps in order:
  void (*average_columns_float)(const float* row, const FloatColumns& columns, float* out);
  // to[i] += w * line[i] for i below LENGTH:
  void (*accumulate_float)(const float* line, float w, size_t length, float* to);
  // The planes of the first WIDTH pixels of ROW: plane c at planes + c * stride, c = 0, 1, 2.
  void (*split_planes)(const uint8_t* row, size_t width, const PlaneSplit& split, int16_t* planes,
                       size_t stride);
  // The same for a reduced row of CHANNELS (3 or 4, the fourth skipped) words a pixel.
  void (*split_words)(const int16_t* row, int channels, size_t width, int16_t* planes,
                      size_t stride);
  // The three planes at IN (STRIDE apart) averaged across into TAPS.width pixels at OUT:
  // out[3 * d + c] from plane c.
  void (*filter_planes_across)(const int16_t* in, size_t stride, const PlaneTaps& taps,
                               int16_t* out);
  // out[i] for i below LENGTH (a multiple of kPlaneStep).
  void (*filter_plane_rows)(const PlaneRows& rows, size_t length, uint16_t* out);
  // COUNT values as bytes, each clamped to 0..255.
  void (*pack_values)(const int16_t* values, size_t count, uint8_t* out);
};

extern const Kernel kPlainKernel;
// Built on x86-64 only (the build defines VELMORA_KERNELS_X86 there).
#ifdef VELMORA_KERNELS_X86
extern const Kernel kSse2Kernel;
extern const Kernel kAvx2Kernel;
#endif

}  // namespace velmora::stretch
