// SPDX-License-Identifier: GPL-3.0-or-later
// Conversion to sRGB by an embedded ICC profile: against Pillow's ImageCms (another program over
// Little CMS) with profiles from Debian's icc-profiles-free, profiles that cannot be used, and the
// step after decoding that a load may ask for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "picture/colour_profile.h"
#include "picture/picture.h"
#include "tests/dib_builder.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

// Every profile the tests read lives here; the tests that need a file skip, or fall back to other
// bytes, when it is absent.
const std::filesystem::path kProfiles = "/usr/share/color/icc";  // icc-profiles-free
const char kAdobeRgb[] = "compatibleWithAdobeRGB1998.icc";
const char kGray[] = "Gray.icc";

// Debian's own Python: a Python of another origin on PATH may lack Pillow.
const char kPython[] = "/usr/bin/python3";

// True only when the shell ran Pillow's ImageCms import with exit status 0 (its errors are
// discarded) and both the Adobe RGB and Gray profiles exist, since the Pillow comparisons use
// both.
bool reference_available() {
  const std::string probe = std::string(kPython) + " -c 'import PIL.ImageCms' 2>/dev/null";
  return std::system(probe.c_str()) == 0 && std::filesystem::exists(kProfiles / kAdobeRgb) &&
         std::filesystem::exists(kProfiles / kGray);
}

// Reads the whole profile file under kProfiles into memory.
Bytes profile(const char* name) { return test::read_file((kProfiles / name).string()); }

// Pillow's conversion to its sRGB (Little CMS's built-in one) of PIXELS, which are RGB (3 bytes a
// pixel) or gray (1 byte), as 3 bytes a pixel.
Bytes reference(const Bytes& pixels, int width, int height, bool gray, const char* profile_name,
                RenderingIntent intent, const test::TempDir& dir) {
  // Each call overwrites the same three files in DIR, so calls must run one after another and the
  // result is read back only after the script has exited.
  const std::string script = dir.file("convert.py"), in = dir.file("in.raw"),
                    out = dir.file("out.raw");
  const std::string code =
      "import sys\n"
      "from PIL import Image, ImageCms\n"
      "src, profile, mode, w, h, intent, out = sys.argv[1:]\n"
      "im = Image.frombytes(mode, (int(w), int(h)), open(src, 'rb').read())\n"
      "res = ImageCms.profileToProfile(im, ImageCms.getOpenProfile(profile),\n"
      "    ImageCms.createProfile('sRGB'), renderingIntent=int(intent), outputMode='RGB')\n"
      "open(out, 'wb').write(res.tobytes())\n";
  test::write_file(script, Bytes(code.begin(), code.end()));
  test::write_file(in, pixels);
  // Paths are single-quoted so the shell passes them whole; mode L makes Pillow read 1 byte a
  // pixel, and the intents go as the ICC numbers 0 (perceptual) and 1 (relative colorimetric).
  const std::string command = std::string(kPython) + " '" + script + "' '" + in + "' '" +
                              (kProfiles / profile_name).string() + "' " + (gray ? "L" : "RGB") +
                              " " + std::to_string(width) + " " + std::to_string(height) + " " +
                              (intent == RenderingIntent::kPerceptual ? "0" : "1") + " '" + out +
                              "'";
  // A failed run throws rather than letting a stale out.raw from an earlier call be compared.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("Pillow failed: " + command);
  return test::read_file(out);
}

// The largest difference of a channel between IMG's colours and EXPECTED (3 bytes a pixel).
int largest_difference(const Raster& img, const Bytes& expected) {
  // Only the first three bytes of each pixel are compared, so an alpha byte is ignored; IMG is
  // read through row(y), while EXPECTED is packed, e.g. pixel (2, 1) of a 61-wide image is at (61
  // + 2) * 3 = 189.
  int worst = 0;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.row(y) + size_t(x) * size_t(img.channels());
      const uint8_t* e = expected.data() + (size_t(y) * size_t(img.width) + size_t(x)) * 3;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(p[c]) - int(e[c])));
    }
  }
  return worst;
}

TEST(ColourProfile, ConvertsLikeAnotherProgram) {
  if (!reference_available()) {
    GTEST_SKIP() << "needs /usr/bin/python3 with Pillow (python3-pil) and icc-profiles-free";
  }
  const int w = 61, h = 37;
  const test::RawPixels rgb = test::photo_like(w, h, 3, 3);
  const test::RawPixels rgba = test::photo_like(w, h, 4, 4);
  Bytes gray(size_t(w) * size_t(h));
  Bytes gray_as_rgb;
  for (size_t i = 0; i < gray.size(); ++i) {
    // The gray picture is the green channel of the RGB photo.
    gray[i] = rgb.data[i * 3 + 1];
    // The raster gets each gray level three times as RGB, while Pillow gets the 1-byte gray image
    // itself with the Gray profile.
    gray_as_rgb.insert(gray_as_rgb.end(), 3, gray[i]);
  }
  Bytes rgb_of_rgba;
  for (size_t i = 0; i < rgba.data.size(); i += 4) {
    // Drops every fourth byte so Pillow sees the same colours without alpha.
    rgb_of_rgba.insert(rgb_of_rgba.end(), rgba.data.begin() + long(i), rgba.data.begin() + long(i) + 3);
  }
  test::TempDir dir;
  struct Case {
    const char* name;
    const char* profile;
    RenderingIntent intent;
    PixelFormat format;
    // These are references to the buffers above, which stay alive for the whole loop.
    const Bytes& pixels;     // as the raster holds them
    const Bytes& reference;  // as Pillow is given them
    bool gray;
  } cases[] = {
      {"Adobe RGB, perceptual", kAdobeRgb, RenderingIntent::kPerceptual, PixelFormat::kRgb24,
       rgb.data, rgb.data, false},
      {"Adobe RGB, relative colorimetric", kAdobeRgb, RenderingIntent::kRelativeColorimetric,
       PixelFormat::kRgb24, rgb.data, rgb.data, false},
      {"Adobe RGB with alpha: alpha untouched", kAdobeRgb, RenderingIntent::kPerceptual,
       PixelFormat::kRgba32, rgba.data, rgb_of_rgba, false},
      {"gray, given as equal red, green and blue", kGray, RenderingIntent::kPerceptual,
       PixelFormat::kRgb24, gray_as_rgb, gray, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster img = test::image_from(w, h, c.format, c.pixels);
    img.metadata.icc_profile = profile(c.profile);
    // Pillow's result is taken before conversion, from the bytes in the form Pillow expects.
    const Bytes expected = reference(c.reference, w, h, c.gray, c.profile, c.intent, dir);
    // The profile changes the colours: a conversion that did nothing could not pass.
    const Raster before = img.clone();
    EXPECT_GT(largest_difference(before, expected), 3);
    ASSERT_TRUE(convert_to_srgb(img, c.intent));
    EXPECT_LE(largest_difference(img, expected), 1);
    // A conversion that succeeded drops the profile, so the pixels are now plain sRGB.
    EXPECT_TRUE(img.metadata.icc_profile.empty());
    if (c.format == PixelFormat::kRgba32) {
      // Bytes 3, 7, 11 and so on are alpha and must equal the clone taken before converting.
      for (size_t i = 3; i < img.pixels.size(); i += 4) {
        ASSERT_EQ(img.pixels.data()[i], before.pixels.data()[i]) << i;
      }
    }
  }
}

TEST(ColourProfile, FastPathWithinOneLevelOfLittleCms) {
  if (!std::filesystem::exists(kProfiles / kAdobeRgb)) GTEST_SKIP() << "needs icc-profiles-free";
  // Every level of every channel (gray ramps, each channel alone, mixes), then a photo.
  const int w = 256, h = 8 + 40;
  Bytes pixels;
  for (int y = 0; y < 8; ++y) {
    for (int v = 0; v < 256; ++v) {
      // The uint8_t cast wraps v * 7, e.g. v = 37 gives 259 and then 3, so that channel jumps
      // about instead of rising.
      const uint8_t a = uint8_t(v), b = uint8_t(255 - v), c = uint8_t(v * 7);
      const Bytes rows[8] = {{a, a, a}, {a, 0, 0}, {0, a, 0}, {0, 0, a},
                             {a, b, c}, {c, a, b}, {b, c, a}, {a, a, 255}};
      // Row y takes pattern y for all 256 levels, giving 8 rows of 256 pixels.
      test::append(pixels, rows[y]);
    }
  }
  // 40 photo rows of width 256 bring the height to the 48 that h declares.
  test::append(pixels, test::photo_like(w, 40, 3, 11).data);
  for (PixelFormat format : {PixelFormat::kRgb24, PixelFormat::kRgba32}) {
    Bytes data = pixels;
    if (format == PixelFormat::kRgba32) {
      data.clear();
      for (size_t i = 0; i < pixels.size(); i += 3) {
        data.insert(data.end(), pixels.begin() + long(i), pixels.begin() + long(i) + 3);
        // Alpha is the pixel index cut to a byte; with 256 pixels a row that is the column, 0 to
        // 255.
        data.push_back(uint8_t(i / 3));
      }
    }
    for (RenderingIntent intent : {RenderingIntent::kPerceptual, RenderingIntent::kRelativeColorimetric}) {
      SCOPED_TRACE(std::string(format == PixelFormat::kRgba32 ? "RGBA" : "RGB") +
                   (intent == RenderingIntent::kPerceptual ? ", perceptual" : ", relative"));
      Raster fast = test::image_from(w, h, format, data);
      fast.metadata.icc_profile = profile(kAdobeRgb);
      // Both rasters start from the same pixels and the same profile bytes, one through
      // convert_to_srgb and one through Little CMS alone.
      Raster slow = fast.clone();
      slow.metadata.icc_profile = fast.metadata.icc_profile;
      ASSERT_TRUE(convert_to_srgb(fast, intent));
      ASSERT_TRUE(convert_to_srgb_with_little_cms(slow, intent));
      for (size_t i = 0; i < fast.pixels.size(); ++i) {
        const int d = std::abs(int(fast.pixels.data()[i]) - int(slow.pixels.data()[i]));
        ASSERT_LE(d, 1) << "byte " << i;
        if (format == PixelFormat::kRgba32 && i % 4 == 3) {
          // Alpha must come through the fast path exactly as given, not just within 1 level.
          ASSERT_EQ(fast.pixels.data()[i], data[i]) << "alpha of pixel " << i / 4;
        }
      }
    }
  }
}

TEST(ColourProfile, AProfileThatCannotBeUsedLeavesThePicture) {
  const Bytes garbage{'n', 'o', 't', ' ', 'a', 'n', ' ', 'I', 'C', 'C'};
  // Without the Adobe RGB file the cut case halves the 10 garbage bytes to 5, so it still runs.
  Bytes cut = std::filesystem::exists(kProfiles / kAdobeRgb) ? profile(kAdobeRgb) : garbage;
  cut.resize(cut.size() / 2);
  struct Case {
    const char* name;
    Bytes profile;
  } cases[] = {
      {"not a profile", garbage},
      {"a profile cut in half", cut},
      // A Lab abstract profile: no colour space that RGB pixels are in.
      {"abstract Lab profile",
       std::filesystem::exists(kProfiles / "CineLogCurve.icc") ? profile("CineLogCurve.icc")
                                                               : garbage},
  };
  const test::RawPixels rgb = test::photo_like(9, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster img = test::image_from(9, 5, PixelFormat::kRgb24, rgb.data);
    img.metadata.icc_profile = c.profile;
    EXPECT_FALSE(convert_to_srgb(img, RenderingIntent::kPerceptual));
    // A refused profile leaves every pixel byte and the profile itself as they were.
    EXPECT_EQ(Bytes(img.pixels.data(), img.pixels.data() + img.pixels.size()), rgb.data);
    EXPECT_EQ(img.metadata.icc_profile, c.profile);
  }
  // No profile, nothing to do.
  Raster plain = test::image_from(9, 5, PixelFormat::kRgb24, rgb.data);
  // False also means there was nothing to convert, not only that a profile failed.
  EXPECT_FALSE(convert_to_srgb(plain, RenderingIntent::kPerceptual));
  // A CMYK source does not fit an RGB profile.
  if (std::filesystem::exists(kProfiles / kAdobeRgb)) {
    const Bytes adobe = profile(kAdobeRgb);
    // A CMYK source with an RGB profile gives no transform at all.
    EXPECT_EQ(SrgbTransform::create(ByteView(adobe.data(), adobe.size()), ColourSource::kCmyk32,
                                    RenderingIntent::kPerceptual),
              nullptr);
  }
}

TEST(ColourProfile, ALoadConvertsOnlyWhenAsked) {
  if (!reference_available()) {
    GTEST_SKIP() << "needs /usr/bin/python3 with Pillow (python3-pil) and icc-profiles-free";
  }
  // A 24-bit BMP with a version 5 header that embeds the Adobe RGB profile after its pixels.
  const int w = 6, h = 4;
  const test::RawPixels rgb = test::photo_like(w, h, 3, 5);
  test::Dib d;
  // 124 bytes is the size of the version 5 (BITMAPV5HEADER) info header.
  d.header_size = 124;
  d.width = w;
  // A negative height stores rows top first.
  d.height = -h;  // rows top first, as the raw pixels are
  d.bits = 24;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = rgb.data.data() + (size_t(y) * w + size_t(x)) * 3;
      // BMP stores each pixel blue, green, red, so the bytes are reversed.
      d.pixels.insert(d.pixels.end(), {p[2], p[1], p[0]});
    }
    // Rows are padded to a multiple of 4 bytes.
    d.pixels.resize(d.pixels.size() + 2, 0);  // 18 bytes a row, padded to 20
  }
  Bytes file = test::bmp_file(d);
  const Bytes adobe = profile(kAdobeRgb);
  // Writes V little-endian into the 4 bytes of FILE starting at AT.
  auto put32_at = [&file](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) file[at + size_t(k)] = uint8_t(v >> (8 * k));
  };
  // 14 is the size of the file header; offset 56 of the version 5 header is the colour space type,
  // here the embedded-profile value.
  put32_at(14 + 56, 0x4d424544);  // 'MBED'
  // Offsets 112 and 116 hold where the profile starts, counted from the info header at byte 14,
  // and its size; the current end of the file is where the profile will be appended.
  put32_at(14 + 112, uint32_t(file.size() - 14));
  put32_at(14 + 116, uint32_t(adobe.size()));
  test::append(file, adobe);
  test::TempDir dir;
  test::write_file(dir.file("adobe.bmp"), file);

  TPicture as_stored;
  // Default options keep both the profile and the stored colours.
  as_stored.load_from_file(dir.file("adobe.bmp"), LoadOptions{});
  const Raster& raw = as_stored.graphic()->raster();
  EXPECT_EQ(raw.metadata.icc_profile, adobe);
  // A difference of 0 shows the decoder undid the blue-first order and the row padding.
  EXPECT_EQ(largest_difference(raw, rgb.data), 0);

  for (RenderingIntent intent : {RenderingIntent::kPerceptual, RenderingIntent::kRelativeColorimetric}) {
    LoadOptions options;
    options.convert_to_srgb = true;
    options.intent = intent;
    TPicture converted;
    converted.load_from_file(dir.file("adobe.bmp"), options);
    const Raster& img = converted.graphic()->raster();
    EXPECT_TRUE(img.metadata.icc_profile.empty());
    // Each intent is checked against Pillow's own conversion of the same original pixels.
    EXPECT_LE(largest_difference(img, reference(rgb.data, w, h, false, kAdobeRgb, intent, dir)), 1);
  }
}

}  // namespace
}  // namespace velmora
