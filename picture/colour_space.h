// SPDX-License-Identifier: GPL-3.0-or-later
// The sRGB transfer curve, for filtering in linear light: 8-bit sRGB values decoded to linear
// light and linear light encoded back, by tables made once.
#pragma once

#include <cstdint>

namespace velmora {

// The linear light of each 8-bit sRGB value, 0 to 1 (256 entries).
const float* srgb_to_linear_table();

// The 8-bit sRGB value nearest to linear light V (clamped to 0..1), through a table of 2^16
// steps (so the light is kept with 16 bits between the two conversions).
uint8_t linear_to_srgb(float v);

// The same table by its 16-bit index: entry i is the 8-bit sRGB value nearest to linear light
// i / 65535 (65536 entries).
const uint8_t* linear16_to_srgb_table();

// Linear light in 16 bits (0 to 65535 for 0 to 1) of the 8-bit sRGB values, for the integer
// filter passes. Each value is given by a formula that vector code computes sixteen values at
// a time, and lies within one unit of the curve:
// - a cubic in t = v mod 32 within segment s = v / 32 of 8: with T = t << 10 and
//   m(a, b) = (a * b + 2^14) >> 15 (pmulhrsw), c0 + m(c1 + m(c2 + m(c3, T), T), T) for the
//   coefficients of segment s, every sum saturated to 16 signed bits;
// - less below_11[(v + 5) mod 16] for v below 11, where the curve is a straight line: there the
//   cubic of segment 0 (fitted from 11 on) lies above it by a little, and the correction brings
//   each value to 65535 * v / (255 * 12.92) rounded.
// The passes multiply signed words, so both the formula and the table give the light less
// 32768 (-32768 to 32767).
struct Linear16Segments {
  int16_t c0[8], c1[8], c2[8], c3[8];
  uint8_t below_11[16];  // entries 5 to 15 for v = 0 to 10; the rest 0
};
const Linear16Segments& linear16_segments();
// The formula's value for each of the 256 sRGB values, less 32768.
const int16_t* srgb_to_linear16_table();

// The curve itself in double precision (the sRGB standard, IEC 61966-2-1), for the tables and
// for checks.
double srgb_decode(double encoded);
double srgb_encode(double linear);

}  // namespace velmora
