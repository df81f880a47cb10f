// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/similarity.h"

#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "picture/errors.h"

namespace velmora {
namespace {

constexpr int kRadius = 5;  // the window's half side: sigma 1.5, truncated at 3.5 sigma
constexpr int kSide = 2 * kRadius + 1;
constexpr double kSigma = 1.5;
constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
constexpr double kC2 = (0.03 * 255) * (0.03 * 255);

std::array<double, kSide> gaussian_weights() {
  std::array<double, kSide> g{};
  double sum = 0;
  for (int k = -kRadius; k <= kRadius; ++k) {
    g[size_t(k + kRadius)] = std::exp(-0.5 * k * k / (kSigma * kSigma));
    sum += g[size_t(k + kRadius)];
  }
  for (double& w : g) w /= sum;
  return g;
}

// Row Y's luma (the weights of JPEG's Y), for X from 0 to the width.
void luma_row(const Raster& r, int32_t y, double* out) {
  const int c = r.channels();
  const uint8_t* p = r.pixels.data() + size_t(y) * r.stride();
  for (int32_t x = 0; x < r.width; ++x, p += c) out[x] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// The five moments the index is made of, each filtered across one row: x, y, x², y², x·y.
constexpr int kMoments = 5;

double mse_similarity(const Raster& a, const Raster& b) {
  std::vector<double> la(size_t(a.width)), lb(size_t(a.width));
  double sum = 0;
  for (int32_t y = 0; y < a.height; ++y) {
    luma_row(a, y, la.data());
    luma_row(b, y, lb.data());
    for (int32_t x = 0; x < a.width; ++x) sum += (la[size_t(x)] - lb[size_t(x)]) * (la[size_t(x)] - lb[size_t(x)]);
  }
  const double pixels = double(a.width) * double(a.height);
  return pixels > 0 ? 1.0 - sum / pixels / (255.0 * 255.0) : 1.0;
}

}  // namespace

double structural_similarity(const Raster& a, const Raster& b) {
  if (a.width != b.width || a.height != b.height) throw_invalid("ssim", "pictures of different sizes");
  try {
    if (a.width < kSide || a.height < kSide) return mse_similarity(a, b);
    const std::array<double, kSide> g = gaussian_weights();
    const size_t w = size_t(a.width);
    const size_t inner = w - 2 * kRadius;  // columns whose whole window lies inside
    // The last kSide rows, filtered across: ring[row % kSide][moment][column - kRadius].
    std::vector<double> ring(size_t(kSide) * kMoments * inner);
    std::vector<double> la(w), lb(w);
    auto filtered = [&](int32_t row, int m) { return ring.data() + (size_t(row % kSide) * kMoments + size_t(m)) * inner; };
    double total = 0;
    for (int32_t y = 0; y < a.height; ++y) {
      luma_row(a, y, la.data());
      luma_row(b, y, lb.data());
      double* out[kMoments];
      for (int m = 0; m < kMoments; ++m) out[m] = filtered(y, m);
      for (size_t x = 0; x < inner; ++x) {
        double s[kMoments] = {0, 0, 0, 0, 0};
        for (int k = 0; k < kSide; ++k) {
          const double p = la[x + size_t(k)], q = lb[x + size_t(k)], wk = g[size_t(k)];
          s[0] += wk * p;
          s[1] += wk * q;
          s[2] += wk * p * p;
          s[3] += wk * q * q;
          s[4] += wk * p * q;
        }
        for (int m = 0; m < kMoments; ++m) out[m][x] = s[m];
      }
      if (y < kSide - 1) continue;
      // Row Y - kRadius has its whole window: the moments down the column, then the index.
      const int32_t first = y - (kSide - 1);
      for (size_t x = 0; x < inner; ++x) {
        double s[kMoments] = {0, 0, 0, 0, 0};
        for (int k = 0; k < kSide; ++k) {
          for (int m = 0; m < kMoments; ++m) s[m] += g[size_t(k)] * filtered(first + k, m)[x];
        }
        const double ux = s[0], uy = s[1];
        const double vx = s[2] - ux * ux, vy = s[3] - uy * uy, vxy = s[4] - ux * uy;
        total += ((2 * ux * uy + kC1) * (2 * vxy + kC2)) / ((ux * ux + uy * uy + kC1) * (vx + vy + kC2));
      }
    }
    return total / (double(inner) * double(a.height - 2 * kRadius));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory("ssim: out of memory");
  }
}

}  // namespace velmora
