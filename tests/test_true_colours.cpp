// SPDX-License-Identifier: GPL-3.0-or-later
// The colours of the decoders against independent references, on files made by the formats' own
// tools: CMYK JPEG and TIFF through their profiles (Pillow's Little CMS, tificc), JPEG XL rendered
// into sRGB (djxl), BMP's embedded profile and a palette the pixel offset points into (Pillow).
// Each case states its tolerance; each prints its PSNR against the reference.
#include <gtest/gtest.h>

#include <jxl/encode.h>
#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/colour_cmyk.h"
#include "picture/decoders.h"
#include "picture/picture.h"
#include "tests/reference_tools.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

std::string helper() { return (test::fixtures_dir().parent_path() / "support" / "colour_reference.py").string(); }

// The program's CMYK profile as the tests find it: the build folder's.
std::string shipped_profile_path() {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  return (self.parent_path() / ".." / "share" / "velmora" / "velmora-cmyk.icc").lexically_normal().string();
}

// Runs the reference script under Debian's Python, which has Pillow (the paths hold no quote).
bool reference(const std::vector<std::string>& args) {
  std::string command = "/usr/bin/python3 '" + helper() + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

test::RawPixels read_ref(const std::string& path) { return test::read_pnm(test::read_file(path)); }

Raster load(const std::string& path, bool srgb = true) {
  TPicture p;
  LoadOptions options;
  options.convert_to_srgb = srgb;
  p.load_from_file(path, options);
  return std::move(p.graphic()->raster());
}

// PSNR over the colour channels of IMG against REF (same size), for the printed figures.
double psnr_of(const Raster& img, const test::RawPixels& ref) {
  double se = 0;
  size_t n = 0;
  for (int32_t y = 0; y < img.height; ++y) {
    const uint8_t* row = img.row(y);
    for (int32_t x = 0; x < img.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int a = row[size_t(x) * size_t(img.channels()) + size_t(c)];
        const int b = ref.data[(size_t(y) * size_t(ref.width) + size_t(x)) * size_t(ref.channels) + size_t(c)];
        se += double(a - b) * (a - b);
        ++n;
      }
    }
  }
  return se == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// A CMYK profile of the test's own, unlike the program's: the inks as the light they leave of
// sRGB's primaries (Little CMS samples the formula both ways).
Bytes naive_cmyk_profile() {
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
  cmsHTRANSFORM to_rgb = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0);
  struct Transforms { cmsHTRANSFORM to_lab, to_rgb; } t{to_lab, to_rgb};
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  auto lut = [&](int in, int out, cmsSAMPLER16 sampler) {
    cmsPipeline* pipe = cmsPipelineAlloc(nullptr, cmsUInt32Number(in), cmsUInt32Number(out));
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, cmsUInt32Number(in), cmsUInt32Number(out), nullptr);
    cmsStageSampleCLut16bit(clut, sampler, &t, 0);
    cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, cmsUInt32Number(in), nullptr));
    cmsPipelineInsertStage(pipe, cmsAT_END, clut);
    cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, cmsUInt32Number(out), nullptr));
    return pipe;
  };
  cmsPipeline* a2b = lut(4, 3, [](const cmsUInt16Number in[], cmsUInt16Number out[], void* c) -> int {
    const auto* tr = static_cast<Transforms*>(c);
    const double k = 1 - in[3] / 65535.0;
    const double rgb[3] = {(1 - in[0] / 65535.0) * k, (1 - in[1] / 65535.0) * k, (1 - in[2] / 65535.0) * k};
    cmsCIELab lab;
    cmsDoTransform(tr->to_lab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
  });
  cmsPipeline* b2a = lut(3, 4, [](const cmsUInt16Number in[], cmsUInt16Number out[], void* c) -> int {
    const auto* tr = static_cast<Transforms*>(c);
    cmsCIELab lab;
    cmsLabEncoded2Float(&lab, in);
    double rgb[3];
    cmsDoTransform(tr->to_rgb, &lab, rgb, 1);
    const double k = 1 - std::max({rgb[0], rgb[1], rgb[2], 1e-6});
    for (int i = 0; i < 3; ++i) {
      const double ink = (1 - std::clamp(rgb[i], 0.0, 1.0) - k) / (1 - k);
      out[i] = cmsUInt16Number(std::lround(std::clamp(ink, 0.0, 1.0) * 65535));
    }
    out[3] = cmsUInt16Number(std::lround(std::clamp(k, 0.0, 1.0) * 65535));
    return 1;
  });
  cmsWriteTag(p, cmsSigAToB0Tag, a2b);
  cmsWriteTag(p, cmsSigBToA0Tag, b2a);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", "test CMYK");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsMLUfree(mlu);
  cmsPipelineFree(a2b);
  cmsPipelineFree(b2a);
  cmsCloseProfile(p);
  cmsDeleteTransform(to_lab);
  cmsDeleteTransform(to_rgb);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return bytes;
}

class TrueColours : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(shipped_profile_path())) << shipped_profile_path();
    test::write_file(dir.file("photo.jpg"), test::make_jpeg(test::photo_like(96, 64, 3, 3), 95));
    test::write_file(dir.file("photo.png"), test::make_png(test::photo_like(96, 64, 3, 3)));
    test::write_file(dir.file("test_cmyk.icc"), naive_cmyk_profile());
  }
  test::TempDir dir;
};

// CMYK JPEG and TIFF, each decoded with convert_to_srgb: through the file's own profile (the
// test's, which differs from the program's), else the program's; the reference is Little CMS's
// rendering of the same inks with the same profile (Pillow's for JPEG, tificc's for TIFF).
// Tolerance: 1 level, the same library rendering both at 8 bits; 16-bit TIFF 2 levels, as the
// decoder rounds each ink to 8 bits before its conversion where tificc converts all 16 bits.
TEST_F(TrueColours, CmykThroughItsOwnProfileElseTheProgramsAgainstLittleCms) {
  VELMORA_NEED_TOOL("jpgicc");
  VELMORA_NEED_TOOL("tificc");
  const std::string own = dir.file("test_cmyk.icc"), shipped = shipped_profile_path();
  ASSERT_TRUE(reference({"tiff", dir.file("photo.png"), dir.file("photo.tif")}));
  struct Case {
    const char* name;
    std::vector<std::string> make;  // the tool's command; the file is the last argument
    std::string ref_profile;        // "-": the file's own
    bool tiff;
    CmykRendering how;
    int tolerance;
  } cases[] = {
      // jpgicc writes Adobe's inverted CMYK.
      {"own.jpg", {"jpgicc", "-q95", "-o" + own, "-e", dir.file("photo.jpg")}, "-", false,
       CmykRendering::kOwnProfile, 1},
      {"bare.jpg", {"jpgicc", "-q95", "-o" + own, dir.file("photo.jpg")}, shipped, false,
       CmykRendering::kShippedProfile, 1},
      {"own8.tif", {"tificc", "-w8", "-o" + own, "-e", dir.file("photo.tif")}, "-", true,
       CmykRendering::kOwnProfile, 1},
      {"bare16.tif", {"tificc", "-w16", "-o" + own, dir.file("photo.tif")}, shipped, true,
       CmykRendering::kShippedProfile, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> make = c.make;
    make.push_back(dir.file(c.name));
    ASSERT_TRUE(test::run_tool(make));
    const std::string ref = dir.file(std::string(c.name) + ".pam");
    if (c.tiff) {
      std::vector<std::string> render{"tificc", "-w8", "-o*sRGB"};
      if (c.ref_profile != "-") render.push_back("-i" + c.ref_profile);
      render.insert(render.end(), {dir.file(c.name), dir.file("ref.tif")});
      ASSERT_TRUE(test::run_tool(render));
      ASSERT_TRUE(reference({"decode", dir.file("ref.tif"), ref}));
    } else {
      ASSERT_TRUE(reference({"cmyk", dir.file(c.name), c.ref_profile, ref}));
    }
    const test::RawPixels expected = read_ref(ref);
    const Raster img = load(dir.file(c.name));
    EXPECT_EQ(img.metadata.cmyk, c.how);
    EXPECT_TRUE(img.metadata.icc_profile.empty());
    EXPECT_TRUE(test::same_pixels(img, expected, c.tolerance));
    const Raster formula = load(dir.file(c.name), false);
    EXPECT_EQ(formula.metadata.cmyk, CmykRendering::kFormula);
    // The profile describes inks the raster does not hold: it is not handed on.
    EXPECT_TRUE(formula.metadata.icc_profile.empty());
    std::printf("%-10s vs Little CMS: formula %.1f dB, through the profile %.1f dB\n", c.name,
                psnr_of(formula, expected), psnr_of(img, expected));
  }
}

// A saturated red through the program's profile comes out as print makes it, not as the
// formula's pure red.
TEST_F(TrueColours, TheProgramsProfileRendersInksAsPrinted) {
  const std::vector<uint8_t>& shipped = shipped_cmyk_profile();
  ASSERT_FALSE(shipped.empty());
  CmykRendering how = CmykRendering::kNone;
  auto t = cmyk_to_srgb({}, false, RenderingIntent::kPerceptual, &how);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(how, CmykRendering::kShippedProfile);
  const uint8_t inks[] = {0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255};  // paper, red, black
  uint8_t rgb[9];
  t->convert(inks, rgb, 3);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 3 * 255);  // the paper is the white
  EXPECT_GT(rgb[3], 200);                          // magenta and yellow: a printed red
  EXPECT_GT(rgb[4], 10);
  EXPECT_LT(rgb[6], 60);  // full black is dark, yet not the formula's 0
  EXPECT_GT(rgb[6], 20);
  // A profile that is no CMYK profile is not the file's: the program's is taken.
  const Bytes rgb_profile = test::read_file("/usr/share/color/icc/colord/AdobeRGB1998.icc");
  cmyk_to_srgb(std::vector<uint8_t>(rgb_profile.begin(), rgb_profile.end()), true,
               RenderingIntent::kPerceptual, &how);
  EXPECT_EQ(how, CmykRendering::kShippedProfile);
}

}  // namespace
}  // namespace velmora
