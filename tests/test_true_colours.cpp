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

// A JPEG XL file made with libjxl's encoder, lossless: PIXELS (RGB or RGBA, 8 bits), or, with
// BLACK, a CMYK picture whose colour channels are cyan, magenta and
// yellow and whose black is an extra channel (as JPEG XL stores inks: 0 is full ink), PROFILE its
// CMYK profile.
Bytes encode_jxl(const test::RawPixels& pixels, const Bytes* black, const Bytes* profile) {
  JxlEncoder* enc = JxlEncoderCreate(nullptr);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = uint32_t(pixels.width);
  info.ysize = uint32_t(pixels.height);
  info.bits_per_sample = 8;
  info.uses_original_profile = JXL_TRUE;
  info.num_color_channels = 3;
  const bool alpha = pixels.channels == 4;
  if (alpha) info.alpha_bits = 8;
  info.num_extra_channels = (alpha ? 1 : 0) + (black ? 1 : 0);
  EXPECT_EQ(JxlEncoderSetBasicInfo(enc, &info), JXL_ENC_SUCCESS);
  if (black) {
    JxlExtraChannelInfo k;
    JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_BLACK, &k);
    k.bits_per_sample = 8;
    EXPECT_EQ(JxlEncoderSetExtraChannelInfo(enc, alpha ? 1 : 0, &k), JXL_ENC_SUCCESS);
    EXPECT_EQ(JxlEncoderSetICCProfile(enc, profile->data(), profile->size()), JXL_ENC_SUCCESS);
  } else {
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    EXPECT_EQ(JxlEncoderSetColorEncoding(enc, &srgb), JXL_ENC_SUCCESS);
  }
  JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(enc, nullptr);
  EXPECT_EQ(JxlEncoderSetFrameLossless(frame, JXL_TRUE), JXL_ENC_SUCCESS);
  const JxlPixelFormat format{uint32_t(pixels.channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  EXPECT_EQ(JxlEncoderAddImageFrame(frame, &format, pixels.data.data(), pixels.data.size()),
            JXL_ENC_SUCCESS);
  if (black) {
    const JxlPixelFormat one{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    EXPECT_EQ(JxlEncoderSetExtraChannelBuffer(frame, &one, black->data(), black->size(),
                                              alpha ? 1 : 0),
              JXL_ENC_SUCCESS);
  }
  JxlEncoderCloseInput(enc);
  Bytes out(4096);
  uint8_t* next = out.data();
  size_t avail = out.size();
  JxlEncoderStatus status;
  while ((status = JxlEncoderProcessOutput(enc, &next, &avail)) == JXL_ENC_NEED_MORE_OUTPUT) {
    const size_t used = size_t(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  EXPECT_EQ(status, JXL_ENC_SUCCESS);
  out.resize(size_t(next - out.data()));
  JxlEncoderDestroy(enc);
  return out;
}

// A gray profile of gamma 2.2, made with Little CMS.
Bytes gray22_profile() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  cmsFreeToneCurve(gamma);
  return bytes;
}

// A horizontal ramp of every level, 512 x 16, gray or RGB.
test::RawPixels ramp(int channels) {
  test::RawPixels r{512, 16, channels, {}};
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      for (int c = 0; c < channels; ++c) r.data.push_back(uint8_t(x / 2));
    }
  }
  return r;
}

// Distinct levels of the green channel in the darkest tenth of the first row.
size_t dark_levels(const Raster& img) {
  std::vector<bool> seen(256);
  size_t n = 0;
  for (int32_t x = 0; x < img.width / 10; ++x) {
    const uint8_t g = img.row(0)[size_t(x) * size_t(img.channels()) + 1];
    if (!seen[g]) ++n;
    seen[g] = true;
  }
  return n;
}

// A lossy gray picture of a gamma 2.2 profile and a lossy one of Adobe RGB (which libjxl cannot name) come out in sRGB as
// djxl renders them into it, their shadows with as many levels. Tolerance: 1 level, libjxl
// rendering both.
TEST_F(TrueColours, JpegXlAsDjxlRendersItIntoSrgb) {
  VELMORA_NEED_TOOL("cjxl");
  VELMORA_NEED_TOOL("djxl");
  const Bytes adobe = test::read_file("/usr/share/color/icc/colord/AdobeRGB1998.icc");
  struct Case {
    const char* name;
    test::RawPixels picture;
    Bytes profile;
    const char* space;  // djxl's name of sRGB, gray or RGB
  } cases[] = {
      {"gray22", ramp(1), gray22_profile(), "Gra_D65_Rel_SRG"},
      {"adobe", ramp(3), adobe, "RGB_D65_SRG_Rel_SRG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = dir.file(std::string(c.name) + ".png");
    const std::string jxl = dir.file(std::string(c.name) + ".jxl");
    const std::string ref = dir.file(std::string(c.name) + "_ref.png");
    test::write_file(png + ".bare.png", test::make_png(c.picture));
    test::write_file(png + ".icc", c.profile);
    ASSERT_TRUE(reference({"with_icc", png + ".bare.png", png, png + ".icc"}));
    ASSERT_TRUE(test::run_tool({"cjxl", png, jxl, "-d", "1"}));
    ASSERT_TRUE(test::run_tool({"djxl", jxl, ref, std::string("--color_space=") + c.space}));
    ASSERT_TRUE(reference({"decode", ref, ref + ".pam"}));
    const test::RawPixels expected = read_ref(ref + ".pam");
    const Raster got = load(jxl);
    EXPECT_TRUE(got.metadata.icc_profile.empty());
    EXPECT_TRUE(test::same_pixels(got, expected, 1));
    EXPECT_GE(dark_levels(got) + 1, [&] {
      size_t n = 0;
      std::vector<bool> seen(256);
      for (int x = 0; x < expected.width / 10; ++x) {
        const uint8_t g = expected.data[size_t(x) * size_t(expected.channels) + (expected.channels >= 3 ? 1 : 0)];
        if (!seen[g]) ++n;
        seen[g] = true;
      }
      return n;
    }());
    std::printf("lossy %-6s vs djxl into sRGB: %.1f dB, %zu levels in the darkest tenth\n", c.name,
                psnr_of(got, expected), dark_levels(got));
  }
}

// A CMYK JPEG XL picture is drawn with its black, through its profile; the reference is Little
// CMS's conversion of the same inks (lossless) with the same profile. Tolerance: 1 level.
TEST_F(TrueColours, CmykJpegXlIsDrawnWithItsBlack) {
  const Bytes profile = naive_cmyk_profile();
  const int w = 32, h = 8;
  test::RawPixels cmy{w, h, 3, {}};
  Bytes black;
  Bytes inks;  // C, M, Y, K as stored, for the reference
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t c = uint8_t(255 - 7 * x), m = uint8_t(255 - 30 * y), ye = 200;
      const uint8_t k = uint8_t(x < 8 ? 255 : 255 - 8 * x);  // no black on the left
      cmy.data.insert(cmy.data.end(), {c, m, ye});
      black.push_back(k);
      inks.insert(inks.end(), {c, m, ye, k});
    }
  }
  test::write_file(dir.file("cmyk.jxl"), encode_jxl(cmy, &black, &profile));
  cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_CMYK_8_REV, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  test::RawPixels expected{w, h, 3, Bytes(size_t(w * h * 3))};
  cmsDoTransform(t, inks.data(), expected.data.data(), cmsUInt32Number(w * h));
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(srgb);
  const Raster img = load(dir.file("cmyk.jxl"));
  EXPECT_EQ(img.metadata.cmyk, CmykRendering::kOwnProfile);
  EXPECT_TRUE(test::same_pixels(img, expected, 1));
  // The black shows: the right end, under nearly full black, is dark.
  EXPECT_LT(img.row(0)[(w - 1) * 3 + 1], 60);
  // Drawn as the colour channels alone, without the black (as it used to be): for the figure.
  Raster without_black = test::image_from(w, h, PixelFormat::kRgb24, cmy.data);
  std::printf("CMYK JPEG XL vs Little CMS: without its black %.1f dB, with it %.1f dB\n",
              psnr_of(without_black, expected), psnr_of(img, expected));
}

// A version 5 header's embedded profile (one that swaps red and green, as the file's pixels are
// stored swapped) is applied; a palette the pixel offset points into is taken whole, as Pillow
// takes it. Tolerance: 1 level against Pillow's Little CMS; the palette exactly.
TEST_F(TrueColours, BmpProfilesAndPalettesAsPillowReadsThem) {
  const std::string swap = "/usr/share/color/icc/colord/SwappedRedAndGreen.icc";
  ASSERT_TRUE(reference({"v5bmp", dir.file("v5.bmp"), swap}));
  ASSERT_TRUE(reference({"srgb", dir.file("v5.bmp"), swap, dir.file("v5.pam")}));
  const Raster v5 = load(dir.file("v5.bmp"));
  EXPECT_TRUE(test::same_pixels(v5, read_ref(dir.file("v5.pam")), 1));
  std::printf("BMP version 5 profile vs Pillow and Little CMS: %.1f dB\n",
              psnr_of(v5, read_ref(dir.file("v5.pam"))));

  ASSERT_TRUE(reference({"palette_bmp", dir.file("offset.bmp")}));
  ASSERT_TRUE(reference({"decode", dir.file("offset.bmp"), dir.file("offset.pam")}));
  const Raster offset = load(dir.file("offset.bmp"));
  EXPECT_TRUE(test::same_pixels(offset, read_ref(dir.file("offset.pam")), 0));
  std::printf("BMP pixel offset inside its palette vs Pillow: %.1f dB\n",
              psnr_of(offset, read_ref(dir.file("offset.pam"))));
}

}  // namespace
}  // namespace velmora
