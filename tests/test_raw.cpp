// decode_raw: a small DNG written here with libtiff (a Bayer mosaic with the DNG tags a developer
// needs), developed by the decoder and by LibRaw's own dcraw_emu with the same choices (camera
// white balance, sRGB, no turn) and compared; the orientation tag; damaged and oversized files.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "tests/reference_tools.h"

namespace velmora {
namespace {

using test::Bytes;

// A DNG of W x H 16-bit samples in an RGGB mosaic, from a smooth colour picture.
Bytes write_dng(const std::string& path, int w, int h, uint16_t orientation) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  const test::RawPixels colour = test::photo_like(w, h, 3, 21);
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(tif, TIFFTAG_MAKE, "Velmora");
  TIFFSetField(tif, TIFFTAG_MODEL, "Test mosaic");
  TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Velmora Test mosaic");
  static const uint8_t kVersion[4] = {1, 4, 0, 0};
  TIFFSetField(tif, TIFFTAG_DNGVERSION, kVersion);
  TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, kVersion);
  static const uint16_t kRepeat[2] = {2, 2};
  TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, kRepeat);
  static const uint8_t kPattern[4] = {0, 1, 1, 2};  // R G / G B
  TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, kPattern);
  // A camera whose colours are sRGB's: XYZ (D65) to camera is sRGB's own matrix.
  static const float kMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                   0.0415f, 0.0557f,  -0.2040f, 1.0570f};
  TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, kMatrix);
  TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
  static const float kNeutral[3] = {0.5f, 1.0f, 0.8f};
  TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, kNeutral);
  const uint32_t white = 65535;
  TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);
  std::vector<uint16_t> row(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int channel = kPattern[(y % 2) * 2 + x % 2];
      row[size_t(x)] = uint16_t(colour.data[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(channel)] * 200);
    }
    TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
  }
  TIFFClose(tif);
  return test::read_file(path);
}

TEST(Raw, DngMatchesDcrawEmu) {
  VELMORA_NEED_TOOL("dcraw_emu");
  test::TempDir dir;
  const std::string path = dir.file("a.dng");
  const Bytes file = write_dng(path, 48, 32, ORIENTATION_TOPLEFT);
  Raster img = decode_raw(file, LoadOptions{});
  EXPECT_EQ(img.format, PixelFormat::kRgb24);
  EXPECT_EQ(img.width, 48);
  EXPECT_EQ(img.height, 32);
  // A developed picture, not a flat one (a failed development would match a failed reference).
  const uint8_t* p = img.pixels.data();
  EXPECT_GT(*std::max_element(p, p + img.pixels.size()), *std::min_element(p, p + img.pixels.size()) + 100);
  // dcraw_emu writes PATH.ppm: camera white balance, sRGB, 8 bits, the picture not turned.
  ASSERT_TRUE(test::run_tool({"dcraw_emu", "-w", "-o", "1", "-t", "0", path}));
  EXPECT_TRUE(test::same_pixels(img, test::read_pnm(test::read_file(path + ".ppm"))));
}

// The camera's orientation is read and left for the step after decoding: the raster keeps the
// sensor's rows.
TEST(Raw, OrientationGoesIntoTheMetadata) {
  test::TempDir dir;
  struct Case {
    uint16_t tag;
    uint8_t orientation;
  } cases[] = {{ORIENTATION_TOPLEFT, 1}, {ORIENTATION_BOTRIGHT, 3}, {ORIENTATION_RIGHTTOP, 6},
               {ORIENTATION_LEFTBOT, 8}};
  for (const Case& c : cases) {
    Raster img = decode_raw(write_dng(dir.file("o.dng"), 40, 24, c.tag), LoadOptions{});
    EXPECT_EQ(img.metadata.orientation, c.orientation) << c.tag;
    EXPECT_EQ(img.width, 40) << c.tag;
    EXPECT_EQ(img.height, 24) << c.tag;
  }
}

TEST(Raw, DamagedFilesFailAsRaw) {
  test::TempDir dir;
  const Bytes good = write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT);
  const Bytes header_only(good.begin(), good.begin() + 8);
  const Bytes png = test::make_png(test::photo_like(4, 4, 3));
  for (const Bytes* f : {&header_only, &png}) {
    const std::string message = test::invalid_graphic_message([&] { decode_raw(*f, LoadOptions{}); });
    EXPECT_EQ(message.rfind("raw: ", 0), 0u) << message;
  }
}

TEST(Raw, PictureOverTheLimitFailsAsOutOfMemory) {
  test::TempDir dir;
  LoadOptions small;
  small.max_raster_bytes = 48 * 32 * 3 - 1;
  EXPECT_THROW(decode_raw(write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT), small), EOutOfMemory);
}

}  // namespace
}  // namespace velmora
