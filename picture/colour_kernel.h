// The inner loop of converting photos to sRGB by a matrix-shaper profile, one per instruction set,
// each in a file of its own compiled for that instruction set (colour_plain.cpp,
// colour_avx2.cpp); colour_profile.cpp keeps the table of them and picks one at run time.
//
// The conversion is arithmetic only, no table lookups (which cost more than the arithmetic on a
// processor that loads two values a cycle): each channel's tone curve and sRGB's encoding are
// followed by cubic pieces, fitted when the profile is read and checked there against the curves
// themselves. Every kernel does the same float operations in the same order, with no fused
// multiply-adds, so they agree to the bit.
//
// Only plain data crosses into a kernel file (see stretch_kernel.h for why).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::colour {

// The pieces, each a cubic evaluated as (c0 + c1 t) + (c2 + c3 t) t^2.
inline constexpr int kPieces = 8;
// A source code v of a channel lies in the piece of its highest set bit (0 and 1 in piece 0), at
// t = v - curve_base[piece]: the darkest codes, where the curves bend most for their values, get
// pieces of one or two codes, followed exactly.
// Linear values are held to [0, kBelowOne] before they are encoded.
inline constexpr uint32_t kBelowOneBits = 0x3f7fffff;
// A linear value x with exponent e (x = m * 2^e, 1 <= m < 2) lies in encoding piece
// max(e + kEncodeBias, 0): the binades from 1/256 up to 1 one piece each, the first piece
// reaching down to the end of sRGB's straight segment; below that segment's end
// (encode_linear_below) the encoding is the straight line instead.
inline constexpr int kEncodeBias = kPieces;

struct ShaperPlan {
  // curve[c][k][s]: coefficient k of piece s of source channel c (R, G, B), giving the linear
  // value of the channel.
  float curve[3][4][kPieces];
  float curve_base[kPieces];
  // From the linear source channels to linear sRGB: out[r] = (m[r][0] * R + m[r][1] * G) +
  // m[r][2] * B, row-major.
  float matrix[9];
  // Piece s of the encoding takes t = x * encode_scale[s] - 1 (0 <= t < 1, and a little below
  // 0 in piece 0) and gives the 8-bit sRGB level plus one half: encode[k][s] is its coefficient
  // k. Below encode_linear_below the level plus one half is x * encode_slope + encode_intercept.
  // The result is held to [0, 255] and truncated.
  float encode_scale[kPieces];
  float encode[4][kPieces];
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
// Built on x86-64 only (the build defines VELMORA_KERNELS_X86 there).
#ifdef VELMORA_KERNELS_X86
extern const Kernel kAvx2Kernel;
#endif

// The kernels this processor can run: the plain one first, the fastest last.
std::span<const Kernel* const> runnable_kernels();
inline const Kernel& fastest_kernel() { return *runnable_kernels().back(); }

}  // namespace velmora::colour
