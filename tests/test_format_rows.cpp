// The rows of the formats read through their own libraries: each committed sample (the fuzzers'
// seeds, made by the formats' own tools) loads by its extension into a graphic of its row's class.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "picture/formats.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"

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

}  // namespace
}  // namespace velmora
