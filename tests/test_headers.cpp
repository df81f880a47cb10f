// SPDX-License-Identifier: GPL-3.0-or-later
// Every format's header read against its decode: for each committed sample of a format that has
// a header reader, the header gives the size the load delivers (as stored, and turned upright by
// the orientation) and the EXIF block the decoder hands out, so that describing, naming and
// planning by the header say what a run will then find.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "picture/formats.h"
#include "picture/header.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

TEST(Headers, AgreeWithTheDecodeOfEveryCommittedSample) {
  int compared = 0;
  for (const auto& folder : std::filesystem::directory_iterator(test::fixtures_dir())) {
    if (!folder.is_directory()) continue;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
      const std::string path = e.path().string();
      const PictureFormat* format = find_format(extract_extension(path));
      if (!format || !format->header) continue;
      for (const bool upright : {false, true}) {
        SCOPED_TRACE(path + (upright ? " (upright)" : " (as stored)"));
        LoadOptions options;
        options.apply_orientation = upright;
        TPicture p;
        try {
          p.load_from_file(path, options);
        } catch (const std::exception&) {
          // A sample the decoder refuses: its header may still be read, but says nothing to
          // compare with.
          continue;
        }
        std::optional<PictureHeader> h;
        ASSERT_NO_THROW(h = read_file_header(path, options));
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->format, format->graphic_class);
        const bool swapped = h->sides_swapped(upright);
        EXPECT_EQ(swapped ? h->height : h->width, p.width());
        EXPECT_EQ(swapped ? h->width : h->height, p.height());
        EXPECT_EQ(h->exif, p.graphic()->raster().metadata.exif);
        EXPECT_GE(h->frames, h->format == GraphicClass::kJpegXlImage ? 0u : 1u);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0);
}

TEST(Headers, FramesAndPagesAreCountedWhereTheHeaderTellsThem) {
  struct Case {
    const char* fixture;
    uint32_t frames;
  } cases[] = {
      {"webp/animation.webp", 2}, {"webp/lossy.webp", 1}, {"gif/animation.gif", 2}, {"gif/palette16.gif", 1}, {"tiff/rgb8_lzw.tif", 1},
      {"jpeg/baseline_420_33x21.jpg", 1}, {"png/rgb8_24x16.png", 1},
  };
  for (const Case& c : cases) {
    const std::optional<PictureHeader> h =
        read_file_header((test::fixtures_dir() / c.fixture).string(), LoadOptions{});
    ASSERT_TRUE(h.has_value()) << c.fixture;
    EXPECT_EQ(h->frames, c.frames) << c.fixture;
  }
}

TEST(Headers, RefuseWhatTheLoadRefuses) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"bad.png", "not a png at all", "png: Not a PNG file"},
      {"bad.jpg", "\xff\xd8\xff\xd9", "jpeg:"},
      {"bad.webp", "RIFF\x04\0\0\0WEBP", "webp:"},
      {"bad.tif", "II*\0\x08\0\0\0", "tiff:"},
      {"bad.gif", "GIF89a", "gif:"},
      {"bad.jxl", "\xff\x0a", "jxl:"},
      {"bad.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0heicmif1", 24), "heif:"},
  };
  for (const Case& c : cases) {
    const std::string path = (dir.path() / c.name).string();
    test::write_file(path, test::Bytes(c.bytes.begin(), c.bytes.end()));
    try {
      (void)read_file_header(path, LoadOptions{});
      ADD_FAILURE() << c.name << " was read";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
    }
  }
  // Past the picture limit, before anything of the declared size is allocated.
  LoadOptions small;
  small.max_pixels = 100;
  try {
    (void)read_file_header((test::fixtures_dir() / "jpeg/progressive_40x32.jpg").string(), small);
    ADD_FAILURE() << "a picture past the limit was read";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "jpeg: picture too large");
  }
}

}  // namespace
}  // namespace velmora
