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

TEST(Raw, DngMatchesDcrawEmu) {
  VELMORA_NEED_TOOL("dcraw_emu");
  test::TempDir dir;
  const std::string path = dir.file("a.dng");
  const Bytes file = test::write_dng(path, 48, 32, ORIENTATION_TOPLEFT);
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
    Raster img = decode_raw(test::write_dng(dir.file("o.dng"), 40, 24, c.tag), LoadOptions{});
    EXPECT_EQ(img.metadata.orientation, c.orientation) << c.tag;
    EXPECT_EQ(img.width, 40) << c.tag;
    EXPECT_EQ(img.height, 24) << c.tag;
  }
}

TEST(Raw, DamagedFilesFailAsRaw) {
  test::TempDir dir;
  const Bytes good = test::write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT);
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
  EXPECT_THROW(decode_raw(test::write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT), small), EOutOfMemory);
}

// With a hint that half the sensor's size holds, the picture is developed at half size; its
// limit on pixels is still that of the full-size picture.
TEST(Raw, HalfSizeForAHintAndTheFullSizesLimit) {
  test::TempDir dir;
  const test::Bytes file = test::write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT);
  LoadOptions hinted;
  hinted.decode_hint_width = 12;
  hinted.decode_hint_height = 8;
  const Raster half = decode_raw(file, hinted);
  EXPECT_EQ(half.width, 24);
  EXPECT_EQ(half.height, 16);
  hinted.decode_hint_width = 13;  // half the width no longer holds twice the hint
  EXPECT_EQ(decode_raw(file, hinted).width, 48);
  hinted.decode_hint_width = 12;
  hinted.max_pixels = 48 * 32 - 1;
  EXPECT_THROW(decode_raw(file, hinted), EOutOfMemory);
}

}  // namespace
}  // namespace velmora
