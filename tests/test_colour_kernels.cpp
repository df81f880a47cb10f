// SPDX-License-Identifier: GPL-3.0-or-later
// The inner loop of the fast conversion to sRGB: every kernel this processor can run against the
// plain one, to the bit, on every count of pixels up to past a few blocks (the tails a fast kernel
// leaves), with and without a fourth byte; and every kernel, through the plan a profile gives,
// within 1 level of Little CMS's own transform on a lattice of the whole colour cube, for the
// profiles photos carry (Adobe RGB, Display P3) and sRGB itself.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/colour_kernel.h"
#include "picture/colour_profile.h"
#include "picture/colour_shaper.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

const std::filesystem::path kProfiles = "/usr/share/color/icc";  // icc-profiles-free

// A Display P3 profile as cameras and phones embed it: P3 primaries, D65, sRGB's tone curve.
Bytes display_p3() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  cmsFreeToneCurve(curve);
  return bytes;
}

struct NamedProfile {
  std::string name;
  Bytes bytes;
};

std::vector<NamedProfile> profiles() {
  std::vector<NamedProfile> list = {{"Display P3", display_p3()}};
  for (const char* file : {"compatibleWithAdobeRGB1998.icc", "sRGB.icc"}) {
    if (std::filesystem::exists(kProfiles / file)) {
      list.push_back({file, test::read_file((kProfiles / file).string())});
    }
  }
  return list;
}

TEST(ColourKernels, EveryKernelMatchesThePlainOneToTheBit) {
  for (const NamedProfile& profile : profiles()) {
    for (RenderingIntent intent : {RenderingIntent::kPerceptual, RenderingIntent::kRelativeColorimetric}) {
      const auto plan = colour::plan_for_profile(ByteView(profile.bytes.data(), profile.bytes.size()), intent);
      ASSERT_TRUE(plan.has_value()) << profile.name;
      for (int channels : {3, 4}) {
        std::vector<size_t> counts;
        for (size_t n = 0; n <= 200; ++n) counts.push_back(n);
        counts.push_back(4099);
        for (size_t count : counts) {
          // Every level of every channel, then noise.
          Bytes source = test::noise_bytes(count * size_t(channels), uint32_t(count * 3 + size_t(channels)));
          for (size_t i = 0; i < source.size() && i < 256 * size_t(channels); ++i) {
            source[i] = uint8_t(i / size_t(channels));
          }
          Bytes expected = source;
          colour::kPlainKernel.convert(*plan, expected.data(), count, channels);
          for (size_t i = 3; channels == 4 && i < source.size(); i += 4) {
            ASSERT_EQ(expected[i], source[i]) << "the fourth byte is not the kernel's";
          }
          for (const colour::Kernel* k : colour::runnable_kernels()) {
            SCOPED_TRACE(profile.name + ", " + k->name + ", " + std::to_string(channels) +
                         " bytes, " + std::to_string(count) + " pixels");
            // Bytes past the pixels, which no kernel may touch.
            Bytes got = source;
            got.insert(got.end(), 40, 0xA5);
            k->convert(*plan, got.data(), count, channels);
            ASSERT_EQ(Bytes(got.begin(), got.begin() + long(source.size())), expected);
            ASSERT_EQ(Bytes(got.begin() + long(source.size()), got.end()), Bytes(40, 0xA5));
          }
        }
      }
    }
  }
}

TEST(ColourKernels, EveryKernelWithinOneLevelOfLittleCms) {
  // Every third level of each channel, all combinations, and every level of the grays: 636,056
  // colours + 256.
  Bytes lattice;
  for (int r = 0; r < 256; r += 3) {
    for (int g = 0; g < 256; g += 3) {
      for (int b = 0; b < 256; b += 3) lattice.insert(lattice.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    }
  }
  for (int v = 0; v < 256; ++v) lattice.insert(lattice.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  const int32_t w = int32_t(lattice.size() / 3);
  for (const NamedProfile& profile : profiles()) {
    for (RenderingIntent intent : {RenderingIntent::kPerceptual, RenderingIntent::kRelativeColorimetric}) {
      Raster reference = test::image_from(w, 1, PixelFormat::kRgb24, lattice);
      reference.metadata.icc_profile = profile.bytes;
      ASSERT_TRUE(convert_to_srgb_with_little_cms(reference, intent));
      const auto plan = colour::plan_for_profile(ByteView(profile.bytes.data(), profile.bytes.size()), intent);
      ASSERT_TRUE(plan.has_value()) << profile.name;
      for (const colour::Kernel* k : colour::runnable_kernels()) {
        SCOPED_TRACE(profile.name + ", " + k->name +
                     (intent == RenderingIntent::kPerceptual ? ", perceptual" : ", relative"));
        Bytes got = lattice;
        k->convert(*plan, got.data(), size_t(w), 3);
        int worst = 0;
        size_t where = 0;
        for (size_t i = 0; i < got.size(); ++i) {
          const int d = std::abs(int(got[i]) - int(reference.pixels.data()[i]));
          if (d > worst) worst = d, where = i;
        }
        EXPECT_LE(worst, 1) << "colour " << int(lattice[where / 3 * 3]) << ", "
                            << int(lattice[where / 3 * 3 + 1]) << ", "
                            << int(lattice[where / 3 * 3 + 2]);
      }
    }
  }
}

}  // namespace
}  // namespace velmora
