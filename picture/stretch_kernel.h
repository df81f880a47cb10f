// The inner loops of the separable fixed-point stretch, one set per instruction set, each in a
// file of its own compiled for that instruction set (stretch_plain.cpp, stretch_sse2.cpp,
// stretch_avx2.cpp); stretch.cpp keeps the table of them and picks one at run time.
//
// Only plain data crosses into a kernel file: raw pointers and integers, no standard-library
// types. A kernel file compiled with -mavx2 that instantiated an inline function shared with the
// rest of the program (a std::vector member, say) could have its copy chosen by the linker for
// every caller, and a processor without AVX2 would then run AVX2 instructions.
#pragma once

#include <cstddef>
#include <cstdint>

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
};

extern const Kernel kPlainKernel;
// Built on x86-64 only (the build defines VELMORA_KERNELS_X86 there).
#ifdef VELMORA_KERNELS_X86
extern const Kernel kSse2Kernel;
extern const Kernel kAvx2Kernel;
#endif

}  // namespace velmora::stretch
