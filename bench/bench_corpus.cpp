// SPDX-License-Identifier: GPL-3.0-or-later
// bench_corpus DIR COUNT [WIDTH HEIGHT]: writes COUNT photo-like JPEG files (default 4000 x 3000,
// 12 megapixels) as DIR/photoNN.jpg, and DIR/ready-800x600.ppm, an 800 x 600 picture of the same
// kind for the codec floor's encoding step. The content is what cameras deliver and what makes a
// JPEG decoder work: a sky gradient over a wavy horizon, soft-edged objects, texture at several
// scales and sensor noise, 4:2:0 at quality 92. Deterministic: the same files every time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using velmora::test::RawPixels;

constexpr int kQuality = 92;

// Value noise: a grid of random values, interpolated smoothly.
class NoiseLayer {
 public:
  // The grid gets two columns and two rows beyond width / cell, so the right and lower neighbours
  // that at() reads stay inside it for every pixel of the picture. The values are drawn from RNG
  // in order, so building the layers in the same order gives the same picture.
  NoiseLayer(int width, int height, int cell, std::mt19937& rng)
      : cell_(cell), cols_(width / cell + 2), rows_(height / cell + 2) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    values_.resize(size_t(cols_) * size_t(rows_));
    for (float& v : values_) v = u(rng);
  }
  // Interpolates the four grid values around (x, y) with smoothstep weights 3t² - 2t³, so the
  // result stays within [-1, 1] and flattens out at grid points. For example, with a cell of 24
  // and x = 12, fx is 0.5 and stays 0.5. X and y must be non-negative and inside the size given to
  // the constructor.
  float at(int x, int y) const {
    int gx = x / cell_, gy = y / cell_;
    float fx = float(x % cell_) / float(cell_), fy = float(y % cell_) / float(cell_);
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const float* r0 = &values_[size_t(gy) * size_t(cols_) + size_t(gx)];
    const float* r1 = r0 + cols_;
    float top = r0[0] + (r0[1] - r0[0]) * fx;
    float bottom = r1[0] + (r1[1] - r1[0]) * fx;
    return top + (bottom - top) * fy;
  }

 private:
  int cell_, cols_, rows_;
  std::vector<float> values_;
};

struct Blob {
  float cx, cy, rx, ry, softness;
  float color[3];
};

// Adding 0.5 before the truncating cast rounds to nearest. For example, 127.6 becomes 128, while
// -3 and 300 clamp to 0 and 255.
uint8_t clamp_byte(float v) { return uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

RawPixels photo(int width, int height, uint32_t seed) {
  // All randomness comes from this one generator in a fixed order, so the same size and seed give
  // the same pixels each time.
  std::mt19937 rng(seed * 7919u + 17u);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Feature sizes follow the width relative to 4000, with floors on the cells. At width 800, scale
  // is 0.2, the coarse cell is max(8, 32) = 32 and the medium cell is max(4, 4) = 4.
  const float scale = float(width) / 4000.0f;
  NoiseLayer coarse(width, height, std::max(8, int(160 * scale)), rng);
  NoiseLayer medium(width, height, std::max(4, int(24 * scale)), rng);
  NoiseLayer fine(width, height, 3, rng);
  const float sky_top[3] = {40 + 40 * u(rng), 90 + 50 * u(rng), 170 + 70 * u(rng)};
  const float sky_low[3] = {170 + 60 * u(rng), 190 + 50 * u(rng), 200 + 50 * u(rng)};
  const float ground[3] = {60 + 80 * u(rng), 70 + 70 * u(rng), 30 + 50 * u(rng)};
  const float horizon = height * (0.35f + 0.3f * u(rng));
  const float wave = 0.0015f + 0.003f * u(rng) / std::max(scale, 0.1f);
  std::vector<Blob> blobs(8);
  for (Blob& b : blobs) {
    b.cx = width * u(rng);
    b.cy = height * (0.3f + 0.7f * u(rng));
    b.rx = width * (0.03f + 0.12f * u(rng));
    b.ry = height * (0.03f + 0.15f * u(rng));
    b.softness = 0.05f + 0.3f * u(rng);
    for (float& c : b.color) c = 255 * u(rng);
  }
  std::normal_distribution<float> sensor(0.0f, 3.5f);

  RawPixels p;
  p.width = width;
  p.height = height;
  p.channels = 3;
  p.data.resize(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = p.data.data() + size_t(y) * size_t(width) * 3;
    for (int x = 0; x < width; ++x) {
      // The horizon row for this column is a sine of amplitude 4% of the height plus a
      // coarse-noise wobble.
      float edge = horizon + height * 0.04f * std::sin(x * wave) + 30 * scale * coarse.at(x, y);
      float c[3];
      if (y < edge) {
        // T runs from 0 at the top to 1 at the horizon. The max keeps the divisor at least 1 when
        // the edge falls to or above row 0.
        float t = float(y) / std::max(edge, 1.0f);
        // Clouds appear only where the noise sum is positive, adding up to 90 levels.
        float cloud = std::max(0.0f, coarse.at(x, y) + 0.5f * medium.at(x, y)) * 60;
        for (int k = 0; k < 3; ++k) c[k] = sky_top[k] + (sky_low[k] - sky_top[k]) * t + cloud;
      } else {
        float t = (y - edge) / std::max(height - edge, 1.0f);
        float texture = 35 * medium.at(x, y) + 22 * fine.at(x, y) + 25 * coarse.at(x, y);
        // The ground scales from 0.7 of its colour at the horizon to 1.3 at the bottom.
        for (int k = 0; k < 3; ++k) c[k] = ground[k] * (0.7f + 0.6f * t) + texture;
      }
      for (const Blob& b : blobs) {
        float dx = (x - b.cx) / b.rx, dy = (y - b.cy) / b.ry;
        float d = dx * dx + dy * dy;
        if (d >= 1.0f) continue;
        // Opacity rises from 0 at the rim to 1 once 1 - d reaches the softness. For example, with
        // softness 0.2 and d = 0.9, a is 0.5.
        float a = std::min(1.0f, (1.0f - d) / b.softness);
        float shade = 0.75f + 0.25f * dy + 12 * fine.at(x, y) / 255;
        for (int k = 0; k < 3; ++k) c[k] += (b.color[k] * shade - c[k]) * a;
      }
      // N is shared by the three channels as brightness noise, and each channel adds its own noise
      // at half strength.
      float n = sensor(rng);
      for (int k = 0; k < 3; ++k) row[size_t(x) * 3 + size_t(k)] = clamp_byte(c[k] + n + sensor(rng) * 0.5f);
    }
  }
  return p;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close is checked too, since buffered bytes can still fail to be written there.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: bench_corpus DIR COUNT [WIDTH HEIGHT]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]);
  const int width = argc == 5 ? std::atoi(argv[3]) : 4000;
  const int height = argc == 5 ? std::atoi(argv[4]) : 3000;
  // Atoi gives 0 for a non-number, so bad arguments fail this check.
  if (count < 1 || width < 16 || height < 16) {
    std::fprintf(stderr, "bench_corpus: bad count or size\n");
    return 2;
  }
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/photo%02d.jpg", i);
    // Seeds start at 1 so each photo differs, and 1000 is kept for the ready picture.
    if (!write_bytes(dir + name, velmora::test::make_jpeg(photo(width, height, uint32_t(i + 1)),
                                                          kQuality))) {
      std::perror((dir + name).c_str());
      return 1;
    }
  }
  RawPixels ready = photo(800, 600, 1000);
  // The header's size must match photo(800, 600) above.
  std::string header = "P6\n800 600\n255\n";
  std::vector<uint8_t> ppm(header.begin(), header.end());
  ppm.insert(ppm.end(), ready.data.begin(), ready.data.end());
  if (!write_bytes(dir + "/ready-800x600.ppm", ppm)) {
    std::perror((dir + "/ready-800x600.ppm").c_str());
    return 1;
  }
  return 0;
}
