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

// The curve itself in double precision (the sRGB standard, IEC 61966-2-1), for the tables and
// for checks.
double srgb_decode(double encoded);
double srgb_encode(double linear);

}  // namespace velmora
