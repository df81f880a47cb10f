// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/resample_reference.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::test {
namespace {

double kernel(Filter f, double x) {
  x = std::fabs(x);
  auto sinc = [](double t) {
    return t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
  };
  if (f == Filter::kLanczos3) return x < 3 ? sinc(x) * sinc(x / 3) : 0;
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

// The nonzero weights of one destination pixel: W[k] applies to source pixel FIRST + k.
struct Weights {
  int first = 0;
  std::vector<double> w;
};

// Destination pixel D's weights over the source pixels 0 to N - 1, trimmed to the nonzero run.
Weights weights(Filter f, int n, int m, int d) {
  std::vector<double> w(size_t(n), 0.0);
  // Equal sizes copy straight through, whatever the filter.
  if (n == m) {
    w[size_t(d)] = 1;
  } else if (f == Filter::kArea) {
    // Each source pixel [s, s + 1) weighs its share of the destination's span [LO, HI). For 4 to
    // 3, pixel 0 spans 0 to 1.333, so source 0 weighs 0.75 and source 1 weighs 0.25.
    const double lo = double(d) * n / m, hi = double(d + 1) * n / m;
    for (int s = 0; s < n; ++s) {
      w[size_t(s)] = std::max(0.0, std::min<double>(s + 1, hi) - std::max<double>(s, lo)) / (hi - lo);
    }
  } else {
    // When shrinking, the kernel is stretched by the size ratio so it spans every source pixel
    // under the destination one; enlarging keeps width 1. Pixel centres sit at half-integers in
    // both grids, and the weights are normalised to sum to 1.
    const double widen = std::max(double(n) / m, 1.0);
    const double centre = (d + 0.5) * n / m;
    double total = 0;
    for (int s = 0; s < n; ++s) total += w[size_t(s)] = kernel(f, (s + 0.5 - centre) / widen);
    for (double& x : w) x /= total;
  }
  Weights out;
  int a = 0, b = n;
  while (a < b && w[size_t(a)] == 0) ++a;
  while (b > a && w[size_t(b - 1)] == 0) --b;
  out.first = a;
  out.w.assign(w.begin() + a, w.begin() + b);
  return out;
}

// Maps 0..255 to 0..1, through the sRGB curve when LINEAR. encode is the inverse and clamps first,
// since Lanczos' negative lobes can overshoot.
double decode(int v, bool linear) {
  const double e = v / 255.0;
  if (!linear) return e;
  return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

int encode(double v, bool linear) {
  v = std::clamp(v, 0.0, 1.0);
  if (linear) v = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return int(std::lround(v * 255));
}

}  // namespace

std::vector<int> reference_resample(const Raster& src, int dw, int dh, Filter f, bool linear,
                                    bool alpha) {
  const int sc = src.channels(), oc = alpha ? 4 : 3;
  std::vector<Weights> wy(static_cast<size_t>(dh)), wx(static_cast<size_t>(dw));
  for (int y = 0; y < dh; ++y) wy[size_t(y)] = weights(f, src.height, dh, y);
  for (int x = 0; x < dw; ++x) wx[size_t(x)] = weights(f, src.width, dw, x);
  double table[256];
  for (int i = 0; i < 256; ++i) table[i] = decode(i, linear);
  std::vector<int> out(size_t(dw) * size_t(dh) * size_t(oc));
  // Four doubles per source column: premultiplied R, G and B, plus the alpha sum. Without alpha
  // that last one is just the weight sum. The buffer is refilled for each destination row.
  std::vector<double> column(size_t(src.width) * 4);
  for (int y = 0; y < dh; ++y) {
    // The vertical sums of every source column, premultiplied (alpha 1 without alpha).
    std::fill(column.begin(), column.end(), 0.0);
    const Weights& v = wy[size_t(y)];
    for (size_t k = 0; k < v.w.size(); ++k) {
      const uint8_t* p = src.row(v.first + int(k));
      for (int x = 0; x < src.width; ++x, p += sc) {
        // With ALPHA the source is read as four channels, alpha in the fourth.
        const double a = alpha ? p[3] / 255.0 : 1.0;
        double* c = column.data() + size_t(x) * 4;
        for (int ch = 0; ch < 3; ++ch) c[ch] += v.w[k] * table[p[ch]] * a;
        c[3] += v.w[k] * a;
      }
    }
    for (int x = 0; x < dw; ++x) {
      const Weights& h = wx[size_t(x)];
      double sum[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < h.w.size(); ++k) {
        const double* c = column.data() + size_t(h.first + int(k)) * 4;
        for (int ch = 0; ch < 4; ++ch) sum[ch] += h.w[k] * c[ch];
      }
      int* o = out.data() + (size_t(y) * size_t(dw) + size_t(x)) * size_t(oc);
      if (alpha) {
        o[3] = int(std::lround(std::clamp(sum[3], 0.0, 1.0) * 255));
        // Dividing by the summed alpha undoes the premultiplying; a pixel that rounds to alpha 0
        // gets colour 0.
        for (int ch = 0; ch < 3; ++ch) o[ch] = o[3] == 0 ? 0 : encode(sum[ch] / sum[3], linear);
      } else {
        for (int ch = 0; ch < 3; ++ch) o[ch] = encode(sum[ch], linear);
      }
    }
  }
  return out;
}

}  // namespace velmora::test
