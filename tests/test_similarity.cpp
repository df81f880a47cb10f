// SPDX-License-Identifier: GPL-3.0-or-later
// The structural similarity index against an implementation that is not the program's:
// scikit-image's structural_similarity with the published Gaussian form (sigma 1.5, no sample
// covariance, data range 255) on gray pictures, whose luma is their sample value. The two
// compute the same sums in double precision, in another order: they agree to 1e-9.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "picture/errors.h"
#include "picture/similarity.h"
#include "tests/reference_tools.h"

namespace velmora {
namespace {

// A gray picture of W x H: a diagonal ramp with deterministic noise of amplitude NOISE added.
Raster gray_picture(int32_t w, int32_t h, int noise, uint32_t seed) {
  Raster r = Raster::allocate(w, h, PixelFormat::kRgb24, size_t{1} << 30, "test");
  uint32_t state = seed;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      const int n = noise > 0 ? int(state >> 24) % (2 * noise + 1) - noise : 0;
      const int v = std::clamp((x * 255) / std::max(w - 1, 1) / 2 + (y * 255) / std::max(h - 1, 1) / 2 + n, 0, 255);
      uint8_t* p = r.row(y) + size_t(x) * 3;
      p[0] = p[1] = p[2] = uint8_t(v);
    }
  }
  return r;
}

void write_pgm(const std::string& path, const Raster& r) {
  std::string bytes = "P5\n" + std::to_string(r.width) + " " + std::to_string(r.height) + "\n255\n";
  for (int32_t y = 0; y < r.height; ++y) {
    for (int32_t x = 0; x < r.width; ++x) bytes += char(r.pixels.data()[size_t(y) * r.stride() + size_t(x) * 3]);
  }
  test::write_file(path, test::Bytes(bytes.begin(), bytes.end()));
}

// scikit-image's index of the two PGM files; NaN when it cannot be run.
double reference_ssim(const std::string& a, const std::string& b) {
  const std::string command =
      "/usr/bin/python3 -c 'import sys, numpy as np\n"
      "from PIL import Image\n"
      "from skimage.metrics import structural_similarity as s\n"
      "a, b = (np.asarray(Image.open(p), dtype=np.float64) for p in sys.argv[1:3])\n"
      "print(repr(s(a, b, gaussian_weights=True, sigma=1.5, use_sample_covariance=False, data_range=255)))' '" +
      a + "' '" + b + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nan("");
  char line[128] = "";
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  if (pclose(pipe) != 0 || !read) return std::nan("");
  return std::strtod(line, nullptr);
}

TEST(Similarity, AgreesWithScikitImage) {
  
  test::TempDir dir;
  const Raster base = gray_picture(64, 48, 20, 1);
  struct Case {
    const char* name;
    Raster other;
  } cases[] = {
      {"the same picture", gray_picture(64, 48, 20, 1)},
      {"other noise", gray_picture(64, 48, 20, 2)},
      {"no noise", gray_picture(64, 48, 0, 1)},
      {"strong noise", gray_picture(64, 48, 90, 3)},
  };
  const std::string a = (dir.path() / "a.pgm").string();
  write_pgm(a, base);
  for (const Case& c : cases) {
    const std::string b = (dir.path() / "b.pgm").string();
    write_pgm(b, c.other);
    const double reference = reference_ssim(a, b);
    ASSERT_FALSE(std::isnan(reference)) << "scikit-image could not be run";
    EXPECT_NEAR(structural_similarity(base, c.other), reference, 1e-9) << c.name;
  }
}

TEST(Similarity, EdgeCases) {
  const Raster a = gray_picture(64, 48, 20, 1);
  EXPECT_DOUBLE_EQ(structural_similarity(a, a), 1.0);
  // Below one whole window: the luma's mean squared error.
  const Raster small_a = gray_picture(8, 8, 0, 1);
  Raster small_b = gray_picture(8, 8, 0, 1);
  for (size_t i = 0; i < small_b.pixels.size(); ++i) small_b.pixels.data()[i] = uint8_t(std::min(255, small_b.pixels.data()[i] + 10));
  EXPECT_NEAR(structural_similarity(small_a, small_b), 1.0 - 100.0 / (255.0 * 255.0), 1e-3);
  EXPECT_THROW(structural_similarity(a, small_a), EInvalidGraphic);
}

}  // namespace
}  // namespace velmora
