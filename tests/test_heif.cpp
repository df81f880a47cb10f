// SPDX-License-Identifier: GPL-3.0-or-later
// decode_heif and decode_avif: files made by libheif's own heif-enc (HEVC and AV1, with and without
// alpha) compared with heif-convert's pixels; the metadata libheif hands out; damaged and
// oversized files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "tests/reference_tools.h"

namespace velmora {
namespace {

using test::Bytes;

// One parameter set: the decoder under test, the extension heif-enc is asked to write (which picks
// HEVC or AV1 together with its arguments), and the channel count of the source picture.
struct HeifCase {
  const char* name;
  Raster (*decode)(ByteView, const LoadOptions&);
  const char* extension;
  int channels;
  std::vector<std::string> options;  // heif-enc's
};

// Runs once for each HeifCase listed in the INSTANTIATE_TEST_SUITE_P below.
class HeifFiles : public ::testing::TestWithParam<HeifCase> {};

// heif-convert writes a PNG of what libheif decodes; it is read here with the PNG decoder, which
// is tested against libpng on its own.
Raster reference(const std::string& in, const std::string& png) {
  // An empty Raster when heif-convert fails. Callers assert on ref.empty(), so a missing reference
  // fails the test instead of comparing against nothing.
  if (!test::run_tool({"heif-convert", in, png})) return {};
  return decode_png(test::read_file(png), LoadOptions{});
}

TEST_P(HeifFiles, MatchHeifConvertPixels) {
  VELMORA_NEED_TOOL("heif-enc");
  VELMORA_NEED_TOOL("heif-convert");
  const HeifCase& c = GetParam();
  test::TempDir dir;
  const std::string file = dir.file(std::string("a.") + c.extension);
  // The source is a 66 x 42 photo-like picture with 3 or 4 channels, so the alpha cases carry an
  // alpha plane through heif-enc.
  test::write_file(dir.file("in.png"), test::make_png(test::photo_like(66, 42, c.channels, 5)));
  std::vector<std::string> make{"heif-enc"};
  make.insert(make.end(), c.options.begin(), c.options.end());
  make.insert(make.end(), {dir.file("in.png"), "-o", file});
  // A heif-enc without an encoder for this case makes the case a skip, not a failure.
  if (!test::run_tool(make)) GTEST_SKIP() << "heif-enc has no encoder for " << c.name;

  Raster img = c.decode(test::read_file(file), LoadOptions{});
  // The decoded format follows the source's channels: 4 gives kRgba32 and 3 gives kRgb24.
  EXPECT_EQ(img.format, c.channels == 4 ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
  // Expected to be set on every decode here, including files with no transform boxes.
  EXPECT_TRUE(img.metadata.orientation_applied);
  const Raster ref = reference(file, dir.file("ref.png"));
  ASSERT_FALSE(ref.empty());
  EXPECT_TRUE(test::same_pixels(img, test::pixels_of(ref)));
}

// The lambda names each instance after its case, for example
// Heif/HeifFiles.MatchHeifConvertPixels/heic_alpha.
INSTANTIATE_TEST_SUITE_P(
    Heif, HeifFiles,
    ::testing::Values(HeifCase{"heic", decode_heif, "heic", 3, {"-q", "80"}},
                      HeifCase{"heic_alpha", decode_heif, "heic", 4, {"-q", "80"}},
                      HeifCase{"avif", decode_avif, "avif", 3, {"-A", "-q", "70"}},
                      HeifCase{"avif_alpha", decode_avif, "avif", 4, {"-A", "-q", "70"}}),
    [](const auto& info) { return std::string(info.param.name); });

// AVIFs that avifenc turns, mirrors or crops by their boxes, alone and together:
// the picture libheif applies them to, at its size, as heif-convert writes it.
TEST(Heif, TransformedPicturesComeOutAsLibheifAppliesTheirBoxes) {
  VELMORA_NEED_TOOL("avifenc");
  VELMORA_NEED_TOOL("heif-convert");
  test::TempDir dir;
  test::write_file(dir.file("in.png"), test::make_png(test::photo_like(96, 64, 3, 7)));
  struct Case {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {
      {"turned", {"--irot", "1"}},
      {"mirrored", {"--imir", "1"}},
      {"cropped", {"--crop", "8,8,48,32"}},
      {"turned_cropped", {"--irot", "3", "--crop", "0,16,64,32"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(std::string(c.name) + ".avif");
    // "-y 444" makes avifenc keep chroma at full resolution, and "-s 9" picks its fastest speed.
    std::vector<std::string> make{"avifenc", "-s", "9", "-y", "444"};
    make.insert(make.end(), c.options.begin(), c.options.end());
    make.insert(make.end(), {dir.file("in.png"), file});
    ASSERT_TRUE(test::run_tool(make));
    const Raster ref = reference(file, dir.file("ref.png"));
    ASSERT_FALSE(ref.empty());
    const Raster img = decode_avif(test::read_file(file), LoadOptions{});
    // Sizes are checked before pixels. A quarter turn swaps the 96 x 64 sides and a crop shrinks
    // them, so a size mismatch shows up here directly.
    EXPECT_EQ(img.width, ref.width);
    EXPECT_EQ(img.height, ref.height);
    EXPECT_TRUE(test::same_pixels(img, test::pixels_of(ref)));
  }
}

TEST(Heif, DamagedFilesFailWithTheirFormat) {
  VELMORA_NEED_TOOL("heif-enc");
  test::TempDir dir;
  test::write_file(dir.file("in.png"), test::make_png(test::photo_like(64, 64, 3)));
  ASSERT_TRUE(test::run_tool({"heif-enc", "-q", "50", dir.file("in.png"), "-o", dir.file("a.heic")}));
  const Bytes good = test::read_file(dir.file("a.heic"));
  // The first third of a valid HEIC, so the file ends partway through.
  const Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 3));
  const Bytes png = test::make_png(test::photo_like(4, 4, 3));
  // Both inputs go to both decoders. The PNG is well formed but is not HEIF, so each decoder must
  // refuse it under its own prefix.
  for (const Bytes* f : {&cut, &png}) {
    const std::string heic = test::invalid_graphic_message([&] { decode_heif(*f, LoadOptions{}); });
    EXPECT_EQ(heic.rfind("heif: ", 0), 0u) << heic;
    const std::string avif = test::invalid_graphic_message([&] { decode_avif(*f, LoadOptions{}); });
    EXPECT_EQ(avif.rfind("avif: ", 0), 0u) << avif;
  }
}

TEST(Heif, PictureOverTheLimitFailsAsOutOfMemory) {
  VELMORA_NEED_TOOL("heif-enc");
  test::TempDir dir;
  test::write_file(dir.file("in.png"), test::make_png(test::photo_like(64, 64, 3)));
  ASSERT_TRUE(test::run_tool({"heif-enc", "-q", "50", dir.file("in.png"), "-o", dir.file("a.heic")}));
  LoadOptions small;
  // A 64 x 64 RGB raster needs 12288 bytes, so a limit of 12287 must fail as EOutOfMemory.
  small.max_raster_bytes = 64 * 64 * 3 - 1;
  EXPECT_THROW(decode_heif(test::read_file(dir.file("a.heic")), small), EOutOfMemory);
  // Exactly 12288 bytes decodes, which shows that a raster equal to the limit is allowed.
  small.max_raster_bytes = 64 * 64 * 3;
  EXPECT_NO_THROW(decode_heif(test::read_file(dir.file("a.heic")), small));
}

}  // namespace
}  // namespace velmora
