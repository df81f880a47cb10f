// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#include "picture/colour_space.h"
#include "picture/errors.h"
#include "picture/stretch.h"
#include "picture/resample_planes.h"
#include "picture/resample_using.h"
#include "picture/stretch_separable.h"

// How the filters sample. Along each axis (n source pixels onto m destination pixels), the
// centre of destination pixel d lies at source position c = (d + 0.5) * n / m. When shrinking,
// the kernel is widened by the ratio n / m, so it averages over the source pixels behind the
// destination pixel rather than skipping them. Source pixel s weighs k((s + 0.5 - c) / widen)
// for every s within the kernel's support around c; the taps past the picture's edges are left
// out and the rest renormalised to sum to one. At equal size along an axis the weights are the
// identity. The axes are separable.
//
// Without alpha in use the passes are integer, with 14-bit signed weights (resample_planes.h):
// in sRGB values on the bytes, in linear light on its 16-bit values. With alpha in use they run
// in single-precision float, premultiplied (the colours of faint pixels need more than 16 bits
// between the passes once divided by their alpha), on the stretch kernels' float passes.

namespace velmora {
namespace {

using stretch::AxisWeights;

double filter_support(Filter f) { return f == Filter::kLanczos3 ? 3.0 : 2.0; }

// Catmull-Rom (B = 0, C = 1/2).
double catmull_rom(double x) {
  x = std::abs(x);
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

// Lanczos-3, sinc(x) * sinc(x / 3), at x_k = (s0 + k + 0.5 - centre) / widen for the taps k of
// one destination pixel, appended to W. With y = pi x / 3, sin(pi x) = sin(3y) = sin y (3 - 4
// sin^2 y), so the kernel is sin^2 y (3 - 4 sin^2 y) / (3 y^2); and y grows by the same step
// from tap to tap, so sin y follows by a rotation: one sine and cosine per destination pixel
// rather than two sines per tap.
void lanczos3_taps(double centre, int64_t s0, int64_t s1, double widen, std::vector<double>& w) {
  const double step = std::numbers::pi / (3 * widen);
  const double step_sin = std::sin(step), step_cos = std::cos(step);
  const double y0 = (double(s0) + 0.5 - centre) * step;
  double sin_y = std::sin(y0), cos_y = std::cos(y0);
  for (int64_t s = s0; s < s1; ++s) {
    const double x = (double(s) + 0.5 - centre) / widen;
    const double y = (double(s) + 0.5 - centre) * step;
    const double sin2 = sin_y * sin_y;
    w.push_back(x == 0 ? 1.0 : std::abs(x) < 3 ? sin2 * (3 - 4 * sin2) / (3 * y * y) : 0.0);
    const double next = sin_y * step_cos + cos_y * step_sin;
    cos_y = cos_y * step_cos - sin_y * step_sin;
    sin_y = next;
  }
}

// The weights of one axis in double precision, each destination pixel's summing to one.
struct Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<uint32_t> offset;
  std::vector<double> weight;
  uint32_t max_count = 0;
};

void add_pixel(Taps& t, uint32_t first, const std::vector<double>& w) {
  t.first.push_back(first);
  t.count.push_back(uint32_t(w.size()));
  t.offset.push_back(uint32_t(t.weight.size()));
  t.weight.insert(t.weight.end(), w.begin(), w.end());
  t.max_count = std::max(t.max_count, uint32_t(w.size()));
}

Taps filter_taps(Filter f, int64_t n, int64_t m) {
  Taps t;
  std::vector<double> w;
  if (n == m) {
    for (int64_t d = 0; d < m; ++d) add_pixel(t, uint32_t(d), {1.0});
    return t;
  }
  if (f == Filter::kArea) {
    // Coverage: destination pixel d covers [d * n / m, (d + 1) * n / m).
    for (int64_t d = 0; d < m; ++d) {
      const int64_t lo = d * n, hi = lo + n;
      const int64_t s0 = lo / m, s1 = (hi + m - 1) / m;
      w.clear();
      for (int64_t s = s0; s < s1; ++s) {
        w.push_back(double(std::min((s + 1) * m, hi) - std::max(s * m, lo)) / double(n));
      }
      add_pixel(t, uint32_t(s0), w);
    }
    return t;
  }
  const double ratio = double(n) / double(m);
  const double widen = std::max(ratio, 1.0);
  const double radius = filter_support(f) * widen;
  for (int64_t d = 0; d < m; ++d) {
    const double centre = (double(d) + 0.5) * ratio;
    const int64_t s0 = std::max<int64_t>(0, int64_t(std::floor(centre - radius)));
    const int64_t s1 = std::min<int64_t>(n, int64_t(std::ceil(centre + radius)));
    w.clear();
    if (f == Filter::kLanczos3) {
      lanczos3_taps(centre, s0, s1, widen, w);
    } else {
      for (int64_t s = s0; s < s1; ++s) w.push_back(catmull_rom((double(s) + 0.5 - centre) / widen));
    }
    double total = 0;
    for (double x : w) total += x;
    if (!(total > 1e-9)) {
      // Never met with these kernels (the tap nearest the centre always dominates), but a sum
      // of nothing must not divide: the nearest source pixel alone.
      const int64_t nearest = std::clamp<int64_t>(int64_t(centre), 0, n - 1);
      add_pixel(t, uint32_t(nearest), {1.0});
      continue;
    }
    for (double& x : w) x /= total;
    add_pixel(t, uint32_t(s0), w);
  }
  return t;
}

// The same weights in fixed point, summing to exactly 1 << BITS: the running sum is rounded
// rather than each weight, so rounding errors do not add up. Weights of 0 at either end (a tap
// exactly on the kernel's edge, or one too small for the fixed point) are left out: they add
// nothing, and a tap fewer is a multiply-add fewer for every value.
AxisWeights fixed_point(const Taps& t, int bits) {
  AxisWeights a;
  a.first = t.first;
  a.count = t.count;
  a.offset = t.offset;
  a.weight.resize(t.weight.size());
  const int64_t one = int64_t(1) << bits;
  for (size_t d = 0; d < t.first.size(); ++d) {
    double covered = 0;
    int64_t previous = 0;
    int16_t* w = a.weight.data() + t.offset[d];
    for (uint32_t k = 0; k < t.count[d]; ++k) {
      covered += t.weight[t.offset[d] + k];
      const int64_t scaled =
          k + 1 == t.count[d] ? one : std::llround(covered * double(one));
      w[k] = int16_t(scaled - previous);
      previous = scaled;
    }
    uint32_t lead = 0, count = t.count[d];
    while (count > 1 && w[lead] == 0) ++lead, --count;
    while (count > 1 && w[lead + count - 1] == 0) --count;
    a.first[d] += lead;
    a.offset[d] += lead;
    a.count[d] = count;
  }
  return a;
}

// The float passes for a 32-bit source with alpha in use, horizontal first: each source row is
// decoded into four floats a pixel (R, G, B premultiplied by alpha, and alpha), averaged across
// into a row of the destination's width, and kept in a ring of as many rows as one destination
// row needs; the first and last source rows of successive destination rows only move forward,
// so a row is made once and dropped once no later destination row needs it. The result is
// 32-bit with straight alpha.
void draw_float(const stretch::Kernel& kernel, const Raster& source, const PixelRect& window,
                Raster& result, const Taps& rows, const Taps& columns, bool linear) {
  const size_t sw = size_t(window.width), dw = size_t(result.width);
  const size_t left = size_t(window.x) * 4;
  float unit[256];
  for (int i = 0; i < 256; ++i) unit[i] = float(i) / 255.0f;
  const float* decode = linear ? srgb_to_linear_table() : unit;
  const std::vector<float> column_weights(columns.weight.begin(), columns.weight.end());
  const stretch::FloatColumns across{int64_t(dw), columns.first.data(), columns.count.data(),
                                     columns.offset.data(), column_weights.data()};

  const size_t ring_rows = rows.max_count;
  std::vector<float> decoded(sw * 4);
  std::vector<float> ring(ring_rows * dw * 4);
  std::vector<float> sum(dw * 4);
  int64_t made = 0;  // source rows made so far, in order

  for (int32_t dy = 0; dy < result.height; ++dy) {
    const int64_t first = rows.first[size_t(dy)];
    const int64_t end = first + rows.count[size_t(dy)];
    for (made = std::max(made, first); made < end; ++made) {
      const uint8_t* p = source.row(window.y + int32_t(made)) + left;
      float* q = decoded.data();
      for (size_t x = 0; x < sw; ++x, p += 4, q += 4) {
        const float a = unit[p[3]];
        q[0] = decode[p[0]] * a;
        q[1] = decode[p[1]] * a;
        q[2] = decode[p[2]] * a;
        q[3] = a;
      }
      kernel.average_columns_float(decoded.data(), across,
                                   ring.data() + size_t(made % int64_t(ring_rows)) * dw * 4);
    }

    std::fill(sum.begin(), sum.end(), 0.0f);
    for (int64_t s = first; s < end; ++s) {
      const float w = float(rows.weight[rows.offset[size_t(dy)] + size_t(s - first)]);
      kernel.accumulate_float(ring.data() + size_t(s % int64_t(ring_rows)) * dw * 4, w, dw * 4,
                              sum.data());
    }

    uint8_t* out = result.row(dy);
    for (size_t dx = 0; dx < dw; ++dx, out += 4) {
      float v[4] = {sum[dx * 4], sum[dx * 4 + 1], sum[dx * 4 + 2], sum[dx * 4 + 3]};
      const float alpha = std::clamp(v[3], 0.0f, 1.0f);
      const uint8_t alpha_byte = uint8_t(alpha * 255.0f + 0.5f);
      const float inverse = alpha_byte == 0 ? 0.0f : 1.0f / v[3];
      for (int c = 0; c < 3; ++c) v[c] *= inverse;
      out[3] = alpha_byte;
      for (int c = 0; c < 3; ++c) {
        out[c] = linear ? linear_to_srgb(v[c])
                        : uint8_t(std::clamp(v[c], 0.0f, 1.0f) * 255.0f + 0.5f);
      }
    }
  }
}

// Equal size: the pixels of WINDOW unchanged; alpha kept only when in use.
void copy_pixels(const Raster& source, const PixelRect& window, Raster& result) {
  const int sc = source.channels(), oc = result.channels();
  for (int32_t y = 0; y < window.height; ++y) {
    const uint8_t* p = source.row(window.y + y) + size_t(window.x) * size_t(sc);
    uint8_t* out = result.row(y);
    if (sc == oc) {
      std::memcpy(out, p, result.stride());
      continue;
    }
    for (int32_t x = 0; x < window.width; ++x, p += sc, out += oc) std::memcpy(out, p, 3);
  }
}

// Unsharp mask: V + amount * (V - blur(V)), the blur a 3 x 3 Gaussian of sigma 0.5 (separable
// taps e^-2 : 1 : e^-2, normalised), edges repeated. A 32-bit raster (straight alpha) is
// sharpened premultiplied, alpha with its colours: in straight colours a clear neighbour counts
// as black and would light a fringe along every edge of a logo. Three rows are held at a time:
// each row's horizontal blur is made from its own values before the row above it is rewritten.
void sharpen(Raster& img, float amount) {
  const float side = float(std::exp(-2.0) / (1.0 + 2.0 * std::exp(-2.0)));
  const float centre = 1.0f - 2.0f * side;
  const int n = img.channels();
  const bool alpha = n == 4;
  const int32_t w = img.width, h = img.height;
  const size_t row_values = size_t(w) * size_t(n);
  std::vector<float> values(3 * row_values), across(3 * row_values);
  auto slot = [row_values](int32_t y) { return size_t(y % 3) * row_values; };
  auto load = [&](int32_t y) {
    const uint8_t* r = img.row(y);
    float* v = values.data() + slot(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = r + size_t(x) * size_t(n);
      float* q = v + size_t(x) * size_t(n);
      const float a = alpha ? float(p[3]) / 255.0f : 1.0f;
      for (int c = 0; c < 3; ++c) q[c] = alpha ? float(p[c]) * a : float(p[c]);
      if (alpha) q[3] = p[3];
    }
    float* o = across.data() + slot(y);
    for (int32_t x = 0; x < w; ++x) {
      const size_t l = size_t(std::max(x - 1, 0)) * size_t(n), m = size_t(x) * size_t(n);
      const size_t r2 = size_t(std::min(x + 1, w - 1)) * size_t(n);
      for (int c = 0; c < n; ++c) o[m + size_t(c)] = side * v[l + size_t(c)] + centre * v[m + size_t(c)] + side * v[r2 + size_t(c)];
    }
  };
  load(0);
  if (h > 1) load(1);
  for (int32_t y = 0; y < h; ++y) {
    if (y >= 1 && y + 1 < h) load(y + 1);
    const float* up = across.data() + slot(std::max(y - 1, 0));
    const float* mid = across.data() + slot(y);
    const float* down = across.data() + slot(std::min(y + 1, h - 1));
    const float* v = values.data() + slot(y);
    uint8_t* r = img.row(y);
    for (size_t x = 0; x < size_t(w); ++x) {
      float s[4];
      for (int c = 0; c < n; ++c) {
        const size_t i = x * size_t(n) + size_t(c);
        const float blur = side * up[i] + centre * mid[i] + side * down[i];
        s[c] = v[i] + amount * (v[i] - blur);
      }
      uint8_t* p = r + x * size_t(n);
      if (!alpha) {
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(s[c], 0.0f, 255.0f) + 0.5f);
        continue;
      }
      // The colours divided by the alpha as sharpened, before it is clamped: an inner edge
      // pushed past opaque keeps its colour.
      const uint8_t a = uint8_t(std::clamp(s[3], 0.0f, 255.0f) + 0.5f);
      p[3] = a;
      for (int c = 0; c < 3; ++c) {
        p[c] = a == 0 ? 0 : uint8_t(std::clamp(s[c] * 255.0f / s[3], 0.0f, 255.0f) + 0.5f);
      }
    }
  }
}

// ALPHA: whether SOURCE's window has alpha in use (stretch::has_real_alpha).
Raster resample_filtered(const stretch::Kernel& kernel, const Raster& source,
                         const PixelRect& window, int32_t width, int32_t height,
                         const ResampleSettings& settings, bool alpha, size_t max_bytes) {
  Raster result = Raster::allocate_for_overwrite(
      width, height, alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24, max_bytes, "stretch");
  if (result.empty()) return result;
  if (width == window.width && height == window.height) {
    copy_pixels(source, window, result);
    return result;
  }
  const Taps rows = filter_taps(settings.filter, window.height, height);
  const Taps columns = filter_taps(settings.filter, window.width, width);
  if (alpha) {
    draw_float(kernel, source, window, result, rows, columns, settings.linear_light);
  } else {
    const AxisWeights fixed_rows = fixed_point(rows, stretch::kWeightBits);
    AxisWeights fixed_columns;
    if (width != window.width) fixed_columns = fixed_point(columns, stretch::kWeightBits);
    draw_planes(kernel, source, window, result, fixed_rows,
                width != window.width ? &fixed_columns : nullptr, settings.linear_light);
  }
  return result;
}

}  // namespace

bool draws_as_stretch(const ResampleSettings& settings) {
  return settings.filter == Filter::kArea && !settings.linear_light;
}

Raster resample(const Raster& source, int32_t width, int32_t height,
                const ResampleSettings& settings, size_t max_bytes) {
  return resample_using(stretch::fastest_kernel(), source, whole_of(source.width, source.height),
                        width, height, settings, max_bytes);
}

Raster resample(const Raster& source, const PixelRect& part, int32_t width, int32_t height,
                const ResampleSettings& settings, size_t max_bytes) {
  return resample_using(stretch::fastest_kernel(), source, part, width, height, settings,
                        max_bytes);
}

Raster resample_using(const stretch::Kernel& kernel, const Raster& source, int32_t width,
                      int32_t height, const ResampleSettings& settings, size_t max_bytes) {
  return resample_using(kernel, source, whole_of(source.width, source.height), width, height,
                        settings, max_bytes);
}

Raster resample_using(const stretch::Kernel& kernel, const Raster& source, const PixelRect& part,
                      int32_t width, int32_t height, const ResampleSettings& settings,
                      size_t max_bytes) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  const PixelRect window = inside(part, source.width, source.height);
  // The area filter keeps the stretch's own paths (its alpha path picks pixels) unless it is
  // asked to average light, or to keep the alpha of a source that uses it.
  const bool nothing = source.empty() || window.width == 0 || window.height == 0;
  // Whether alpha is in use, asked only where the answer chooses the path: the stretch's own
  // path looks for itself.
  const bool alpha = !nothing && source.format == PixelFormat::kRgba32 &&
                     (settings.keep_alpha || !draws_as_stretch(settings)) &&
                     stretch::has_real_alpha(source, window);
  const bool keeps_alpha = settings.keep_alpha && alpha;
  Raster result;
  if (nothing || (draws_as_stretch(settings) && !keeps_alpha)) {
    result = stretch::stretch_window_using(kernel, source, window, width, height, max_bytes);
  } else {
    stretch::check_source(source);
    try {
      result = resample_filtered(kernel, source, window, width, height, settings, alpha,
                                 max_bytes);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory("stretch: out of memory");
    } catch (const std::length_error&) {
      throw EOutOfMemory("stretch: out of memory");
    }
  }
  const bool downscaled = width < window.width || height < window.height;
  if (settings.sharpen > 0 && downscaled && !result.empty()) {
    try {
      sharpen(result, settings.sharpen);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory("stretch: out of memory");
    }
  }
  return result;
}

Raster blend_onto(const Raster& source, uint32_t background, AlphaForm form, size_t max_bytes) {
  Raster result = Raster::allocate_for_overwrite(source.width, source.height,
                                               PixelFormat::kRgb24, max_bytes, "blend");
  if (result.empty()) return result;
  stretch::check_source(source);
  if (source.format == PixelFormat::kRgb24) {
    std::memcpy(result.pixels.data(), source.pixels.data(), result.pixels.size());
    return result;
  }
  const unsigned bg[3] = {(background >> 16) & 0xFF, (background >> 8) & 0xFF, background & 0xFF};
  for (int32_t y = 0; y < source.height; ++y) {
    const uint8_t* p = source.row(y);
    uint8_t* out = result.row(y);
    for (int32_t x = 0; x < source.width; ++x, p += 4, out += 3) {
      const unsigned a = p[3];
      for (int c = 0; c < 3; ++c) {
        // Straight: c * a + bg * (255 - a); premultiplied: c * 255 + bg * (255 - a); both / 255
        // rounded to nearest (a premultiplied colour above its alpha is clamped).
        const unsigned colour = form == AlphaForm::kStraight ? p[c] * a : p[c] * 255u;
        const unsigned v = (colour + bg[c] * (255 - a) + 127) / 255;
        out[c] = uint8_t(std::min(v, 255u));
      }
    }
  }
  return result;
}

}  // namespace velmora
