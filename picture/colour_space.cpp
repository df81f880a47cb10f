// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/colour_space.h"

#include <cmath>
#include <vector>

namespace velmora {
namespace {

constexpr int kLinearSteps = 65535;

// The cubics of the 16-bit decode, fitted to the curve by least squares over the values of each
// segment (the first from 11 on) and then adjusted by a unit or two where that lowers the
// largest error: every value of the formula lies within 0.99 of 65535 * srgb_decode(v / 255).
constexpr int kStraightEnd = 10;
constexpr int16_t kCoefficients[4][8] = {
    {-32712, -31821, -29408, -25102, -18622, -9730, 1776, 16082},
    {284, 1577, 3307, 5351, 7650, 10164, 12876, 15762},
    {524, 775, 950, 1088, 1205, 1312, 1403, 1483},
    {83, 61, 48, 41, 37, 31, 27, 26},
};

int16_t saturate16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
int16_t round_high_product(int16_t a, int16_t b) { return int16_t((int32_t(a) * b + 0x4000) >> 15); }

// The cubic part of the formula, for any v.
int16_t cubic16(const Linear16Segments& f, int v) {
  const int s = v >> 5;
  const int16_t t = int16_t((v & 31) << 10);
  int16_t p = round_high_product(f.c3[s], t);
  p = round_high_product(saturate16(f.c2[s] + p), t);
  p = round_high_product(saturate16(f.c1[s] + p), t);
  return saturate16(f.c0[s] + p);
}

Linear16Segments make_segments() {
  Linear16Segments f{};
  for (int i = 0; i < 8; ++i) {
    f.c0[i] = kCoefficients[0][i];
    f.c1[i] = kCoefficients[1][i];
    f.c2[i] = kCoefficients[2][i];
    f.c3[i] = kCoefficients[3][i];
  }
  for (int v = 0; v <= kStraightEnd; ++v) {
    const long straight = std::lround(65535.0 * v / (255 * 12.92)) - 32768;
    f.below_11[(v + 5) % 16] = uint8_t(cubic16(f, v) - straight);
  }
  return f;
}

const Linear16Segments& segments() {
  static const Linear16Segments f = make_segments();
  return f;
}

int16_t linear16_of(int v) {
  const Linear16Segments& f = segments();
  const int16_t c = cubic16(f, v);
  return v <= kStraightEnd ? int16_t(c - f.below_11[(v + 5) % 16]) : c;
}

struct Tables {
  float decode[256];
  int16_t decode16[256];
  std::vector<uint8_t> encode;  // kLinearSteps + 1 entries

  Tables() : encode(size_t(kLinearSteps) + 1) {
    for (int i = 0; i < 256; ++i) {
      decode[i] = float(srgb_decode(i / 255.0));
      decode16[i] = linear16_of(i);
    }
    for (int i = 0; i <= kLinearSteps; ++i) {
      encode[size_t(i)] = uint8_t(std::lround(srgb_encode(double(i) / kLinearSteps) * 255.0));
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

double srgb_decode(double e) {
  return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

double srgb_encode(double l) {
  return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

const float* srgb_to_linear_table() { return tables().decode; }

uint8_t linear_to_srgb(float v) {
  // NaN fails both comparisons and lands on 0.
  const float clamped = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return tables().encode[size_t(clamped * float(kLinearSteps) + 0.5f)];
}

const uint8_t* linear16_to_srgb_table() { return tables().encode.data(); }

const Linear16Segments& linear16_segments() { return segments(); }

const int16_t* srgb_to_linear16_table() { return tables().decode16; }

}  // namespace velmora
