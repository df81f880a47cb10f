// SPDX-License-Identifier: GPL-3.0-or-later
// The plain kernel: what every processor runs, and the reference the others must match byte for
// byte. Compiled without any instruction-set flag and without contracting a multiply and an add
// into one (which would round differently from the other kernels).
#include <cstring>

#include "picture/colour_kernel.h"

namespace velmora::colour {
namespace {

// (c0 + c1 t) + (c2 + c3 t) t^2.
inline float piece(const float (&c)[4][kPieces], int s, float t) {
  const float low = c[0][s] + c[1][s] * t;
  const float high = c[2][s] + c[3][s] * t;
  return low + high * (t * t);
}

// The exponent of V as held in a float's bits, plus BIAS; 0 for everything below.
inline int binade_of(float v, int bias) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int e = int(bits >> 23) - 127 + bias;
  return e > 0 ? e : 0;
}

inline float power_of_two(int s) {
  const uint32_t bits = uint32_t(s + 127) << 23;
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

float plain_linear(const ShaperPlan& plan, int channel, uint8_t v) {
  const float code = float(v);
  const int s = binade_of(code, 0);
  return piece(plan.curve[channel], s, code - power_of_two(s));
}

float plain_level(const ShaperPlan& plan, float x) {
  const int k = binade_of(x, kEncodeBias);
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits = (bits & 0x007fffff) | 0x3f800000;
  float m;
  std::memcpy(&m, &bits, sizeof m);
  float p = plan.encode_power[kEncodeTerms - 1];
  for (int j = kEncodeTerms - 2; j >= 0; --j) p = p * m + plan.encode_power[j];
  const float curved = plan.encode_scale[k] * p + plan.encode_offset;
  const float straight = x * plan.encode_slope + plan.encode_intercept;
  return x < plan.encode_linear_below ? straight : curved;
}

namespace {

inline uint8_t encoded(const ShaperPlan& plan, float x) {
  float below_one;
  std::memcpy(&below_one, &kBelowOneBits, sizeof below_one);
  x = x > 0.0f ? x : 0.0f;
  x = x < below_one ? x : below_one;
  float y = plain_level(plan, x);
  y = y > 0.0f ? y : 0.0f;
  y = y < 255.0f ? y : 255.0f;
  return uint8_t(int32_t(y));
}

void convert(const ShaperPlan& plan, uint8_t* p, size_t count, int channels) {
  const float* m = plan.matrix;
  for (size_t i = 0; i < count; ++i, p += channels) {
    const float r = plain_linear(plan, 0, p[0]);
    const float g = plain_linear(plan, 1, p[1]);
    const float b = plain_linear(plan, 2, p[2]);
    p[0] = encoded(plan, m[0] * r + m[1] * g + m[2] * b);
    p[1] = encoded(plan, m[3] * r + m[4] * g + m[5] * b);
    p[2] = encoded(plan, m[6] * r + m[7] * g + m[8] * b);
  }
}

}  // namespace

const Kernel kPlainKernel = {"plain", convert};

}  // namespace velmora::colour
