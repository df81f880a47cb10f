// SPDX-License-Identifier: GPL-3.0-or-later
// decode_jxl: files made by libjxl's own cjxl (lossless and lossy, with and without alpha, an
// animation) compared with djxl's pixels and, when lossless, with the source; damaged and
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
using test::RawPixels;

// One parameter row: a channel count of 4 gives the source alpha and expects a kRgba32 decode,
// while 3 expects kRgb24. The options go to cjxl before the file paths, and lossless says whether
// the decode must also equal the source exactly.
struct JxlCase {
  const char* name;
  int channels;
  std::vector<std::string> options;  // cjxl's
  bool lossless;
};

class JxlFiles : public ::testing::TestWithParam<JxlCase> {};

// Writes SOURCE as in.png in DIR and runs cjxl with OPTIONS followed by the input and output
// paths, so a.jxl appears in the same directory. It returns whether the tool succeeded, and
// callers assert on that before reading a.jxl.
bool make_jxl(const test::TempDir& dir, const RawPixels& source, const std::vector<std::string>& options) {
  test::write_file(dir.file("in.png"), test::make_png(source));
  std::vector<std::string> make{"cjxl"};
  make.insert(make.end(), options.begin(), options.end());
  make.insert(make.end(), {dir.file("in.png"), dir.file("a.jxl")});
  return test::run_tool(make);
}

TEST_P(JxlFiles, MatchDjxlPixels) {
  VELMORA_NEED_TOOL("cjxl");
  VELMORA_NEED_TOOL("djxl");
  const JxlCase& c = GetParam();
  test::TempDir dir;
  const RawPixels source = test::photo_like(61, 39, c.channels, 9);
  ASSERT_TRUE(make_jxl(dir, source, c.options));
  // djxl writes 8-bit PNG of what libjxl decodes; read here with the PNG decoder.
  ASSERT_TRUE(test::run_tool({"djxl", dir.file("a.jxl"), dir.file("ref.png")}));
  // The decoder under test gets the bytes cjxl wrote, with default options and so no size limit or
  // stop.
  Raster img = decode_jxl(test::read_file(dir.file("a.jxl")), LoadOptions{});
  EXPECT_EQ(img.format, c.channels == 4 ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
  const Raster ref = decode_png(test::read_file(dir.file("ref.png")), LoadOptions{});
  EXPECT_TRUE(test::same_pixels(img, test::pixels_of(ref)));
  // Lossy cases are held only to djxl's pixels; lossless ones must also give back the source
  // unchanged.
  if (c.lossless) {
    EXPECT_TRUE(test::same_pixels(img, source));
  }
  EXPECT_TRUE(img.metadata.icc_profile.empty());  // sRGB needs no profile
}

// cjxl's -d is the distance, where 0 means lossless and larger values allow more loss; -e is the
// effort. Each instance is named by its case's name field, e.g.
// Jxl/JxlFiles.MatchDjxlPixels/lossless_alpha.
INSTANTIATE_TEST_SUITE_P(
    Jxl, JxlFiles,
    ::testing::Values(JxlCase{"lossless", 3, {"-d", "0"}, true},
                      JxlCase{"lossless_alpha", 4, {"-d", "0"}, true},
                      JxlCase{"lossy", 3, {"-d", "1"}, false},
                      JxlCase{"lossy_alpha", 4, {"-d", "1.5"}, false},
                      JxlCase{"lossy_fast", 3, {"-d", "2", "-e", "3"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Jxl, DamagedFilesFailAsJxl) {
  VELMORA_NEED_TOOL("cjxl");
  test::TempDir dir;
  ASSERT_TRUE(make_jxl(dir, test::photo_like(64, 64, 3), {"-d", "1"}));
  const Bytes good = test::read_file(dir.file("a.jxl"));
  // Keeps the first two thirds of the file, e.g. 600 of 900 bytes. The size is converted to
  // ptrdiff_t for the iterator arithmetic.
  const Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 2 / 3));
  const Bytes signature_only(good.begin(), good.begin() + 2);
  const Bytes png = test::make_png(test::photo_like(4, 4, 3));
  // Each of the three inputs must raise the invalid-graphic error with a message starting "jxl: ";
  // rfind(prefix, 0) == 0 is a starts-with test. The PNG shows that a file of another format is
  // still reported by the JXL decoder.
  for (const Bytes* f : {&cut, &signature_only, &png}) {
    const std::string message = test::invalid_graphic_message([&] { decode_jxl(*f, LoadOptions{}); });
    EXPECT_EQ(message.rfind("jxl: ", 0), 0u) << message;
  }
}

TEST(Jxl, PictureOverTheLimitFailsAsOutOfMemory) {
  VELMORA_NEED_TOOL("cjxl");
  test::TempDir dir;
  ASSERT_TRUE(make_jxl(dir, test::photo_like(64, 64, 3), {"-d", "1"}));
  LoadOptions small;
  // 64 * 64 * 3 - 1 = 12287 bytes, one short of a 64x64 RGB raster at 3 bytes per pixel, so the
  // decode must stop with EOutOfMemory.
  small.max_raster_bytes = 64 * 64 * 3 - 1;
  EXPECT_THROW(decode_jxl(test::read_file(dir.file("a.jxl")), small), EOutOfMemory);
}

}  // namespace
}  // namespace velmora
