// SPDX-License-Identifier: GPL-3.0-or-later
// The inner loop of converting photos to sRGB by a matrix-shaper profile, one per instruction set,
// each in a file of its own compiled for that instruction set (colour_plain.cpp,
// colour_avx2.cpp); colour_profile.cpp keeps the table of them and picks one at run time.
//
// The conversion is arithmetic only, without tables to look up (a vector of eight lookups costs
// more than the arithmetic): each channel's tone curve is followed by cubic pieces, sRGB's
// encoding by a polynomial of the mantissa, fitted when the profile is read and checked there
// against the curves themselves. Every kernel does the same float operations in the same order, with no fused
// multiply-adds, so they agree to the bit.
//
// Only plain data crosses into a kernel file (see stretch_kernel.h for why).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::colour {

// A channel's tone curve is followed by cubic pieces, each evaluated as
// (c0 + c1 t) + (c2 + c3 t) t^2. A source code v lies in the piece of its highest set bit s (0 and
// 1 in piece 0), at t = v - 2^s: the darkest codes, where the curves bend most for their values,
// get pieces of one or two codes, followed exactly.
inline constexpr int kPieces = 8;
// Linear values are held to [0, kBelowOne] before they are encoded.
inline constexpr uint32_t kBelowOneBits = 0x3f7fffff;
// sRGB's encoding above its straight segment is a power of x = m * 2^e (1 <= m < 2): a polynomial
// in m, times the scale of binade k = max(e + kEncodeBias, 0), one of kEncodeBinades (the
// straight segment ends in the first).
inline constexpr int kEncodeBias = 9;
inline constexpr int kEncodeBinades = 9;
inline constexpr int kEncodeTerms = 5;

struct ShaperPlan {
  // curve[c][k][s]: coefficient k of piece s of source channel c (R, G, B), giving the linear
  // value of the channel.
  float curve[3][4][kPieces];
  // From the linear source channels to linear sRGB: out[r] = (m[r][0] * R + m[r][1] * G) +
  // m[r][2] * B, row-major.
  float matrix[9];
  // The 8-bit sRGB level plus one half of a linear value x: below encode_linear_below,
  // x * encode_slope + encode_intercept; else encode_scale[k] * p(m) + encode_offset, p(m) by
  // Horner's rule from encode_power[kEncodeTerms - 1] down to encode_power[0]. The result is held
  // to [0, 255] and truncated.
  float encode_power[kEncodeTerms];
  float encode_scale[kEncodeBinades];
  float encode_offset;
  float encode_linear_below;
  float encode_slope;
  float encode_intercept;
};

struct Kernel {
  const char* name;
  // Converts COUNT pixels of CHANNELS bytes (3: R, G, B; 4: R, G, B and a fourth byte left as
  // it is) in place.
  void (*convert)(const ShaperPlan& plan, uint8_t* pixels, size_t count, int channels);
};

extern const Kernel kPlainKernel;
// The plain kernel's two steps, which the checks of a plan run as well: the linear value of code V
// of source CHANNEL, and the 8-bit sRGB level plus one half of linear value X, before it is held
// to [0, 255] and truncated.
float plain_linear(const ShaperPlan& plan, int channel, uint8_t v);
float plain_level(const ShaperPlan& plan, float x);
// Built on x86-64 only (the build defines VELMORA_KERNELS_X86 there).
#ifdef VELMORA_KERNELS_X86
extern const Kernel kAvx2Kernel;
#endif

// The kernels this processor can run: the plain one first, the fastest last.
std::span<const Kernel* const> runnable_kernels();
inline const Kernel& fastest_kernel() { return *runnable_kernels().back(); }

}  // namespace velmora::colour
