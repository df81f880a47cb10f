#include "picture/colour_space.h"

#include <cmath>
#include <vector>

namespace velmora {
namespace {

constexpr int kLinearSteps = 65535;

struct Tables {
  float decode[256];
  std::vector<uint8_t> encode;  // kLinearSteps + 1 entries

  Tables() : encode(size_t(kLinearSteps) + 1) {
    for (int i = 0; i < 256; ++i) decode[i] = float(srgb_decode(i / 255.0));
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

}  // namespace velmora
