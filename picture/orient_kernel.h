// SPDX-License-Identifier: GPL-3.0-or-later
// The inner loops of turning a picture upright, one set per instruction set, each in a file of its
// own compiled for that instruction set (orient_plain.cpp, orient_avx2.cpp); orientation.cpp keeps
// the table of them and picks one at run time.
//
// Only plain data crosses into a kernel file (see stretch_kernel.h for why).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::orient {

// Pixels of 1, 3 or 4 bytes. Strides are signed: a negative one walks the rows backwards, which
// is how the callers mirror a quarter turn.
struct Kernel {
  const char* name;
  // The quarter turns: for every source row i below ROWS and column x below COLUMNS,
  //   dst[x * dst_stride + i * P] = src[i * src_stride + x * P]   (P bytes a pixel).
  // Source and destination do not overlap.
  void (*transpose)(const uint8_t* src, ptrdiff_t src_stride, uint8_t* dst, ptrdiff_t dst_stride,
                    int32_t rows, int32_t columns, int channels);
  // A mirrored row: dst[j] = src[COUNT - 1 - j] for pixels j below COUNT; the rows do not overlap.
  void (*mirror)(const uint8_t* src, uint8_t* dst, int32_t count, int channels);
  // The same within one row: its pixels j and COUNT - 1 - j exchanged.
  void (*mirror_in_place)(uint8_t* row, int32_t count, int channels);
};

extern const Kernel kPlainKernel;
// Built on x86-64 only (the build defines VELMORA_KERNELS_X86 there).
#ifdef VELMORA_KERNELS_X86
extern const Kernel kAvx2Kernel;
#endif

// The kernels this processor can run: the plain one first, the fastest last.
std::span<const Kernel* const> runnable_kernels();
inline const Kernel& fastest_kernel() { return *runnable_kernels().back(); }

}  // namespace velmora::orient
