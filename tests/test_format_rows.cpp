// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the formats read through their own libraries: each committed sample (the fuzzers'
// seeds, made by the formats' own tools) loads by its extension into a graphic of its row's class,
// and velmora-batch names its format in --info.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "picture/formats.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"
#include "tests/test_batch_cli_run.h"

namespace velmora {
namespace {

TEST(FormatRows, CommittedSamplesLoadByExtension) {
  struct Folder {
    const char* name;
    GraphicClass graphic_class;
  } folders[] = {
      {"heif", GraphicClass::kHeifImage}, {"avif", GraphicClass::kAvifImage},
      {"webp", GraphicClass::kWebpImage}, {"tiff", GraphicClass::kTiffImage},
      {"gif", GraphicClass::kGifImage},   {"jxl", GraphicClass::kJpegXlImage},
      {"raw", GraphicClass::kCameraRawImage},
  };
  for (const Folder& f : folders) {
    int loaded = 0;
    for (const auto& e : std::filesystem::directory_iterator(test::fixtures_dir() / f.name)) {
      const std::string path = e.path().string();
      TPicture p;
      ASSERT_NO_THROW(p.load_from_file(path)) << path;
      ASSERT_NE(p.graphic(), nullptr) << path;
      EXPECT_EQ(p.graphic()->graphic_class(), f.graphic_class) << path;
      EXPECT_GT(p.width(), 0) << path;
      EXPECT_GT(p.height(), 0) << path;
      ++loaded;
    }
    EXPECT_GT(loaded, 0) << f.name;
  }
}

TEST(FormatRows, InfoNamesTheFormat) {
  struct Case {
    const char* fixture;
    const char* line;
  } cases[] = {
      {"heif/rgb.heic", "24 x 16 HEIF"},        {"avif/rgba.avif", "24 x 16 AVIF"},
      {"webp/lossy.webp", "24 x 16 WEBP"},      {"tiff/rgb8_lzw.tif", "24 x 16 TIFF"},
      {"gif/palette16.gif", "24 x 16 GIF"},     {"jxl/lossy.jxl", "24 x 16 JXL"},
      {"raw/mosaic.dng", "24 x 24 RAW"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = (test::fixtures_dir() / c.fixture).string();
    const test::ToolRun run = test::run_tool({"--info", path}, dir.path().string());
    EXPECT_EQ(run.exit_code, 0) << c.fixture << ": " << run.err;
    EXPECT_EQ(run.out, path + ": " + c.line + "\n");
  }
}

}  // namespace
}  // namespace velmora
