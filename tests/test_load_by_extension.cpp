// SPDX-License-Identifier: GPL-3.0-or-later
// Loading real PNG and JPEG files through the picture object, as the windows and the batch tool
// do: the extension alone picks the decoder, whatever the case of its letters or the dots before
// it, and a file whose content is of another format fails in that decoder without touching the
// picture held before.
#include <gtest/gtest.h>

#include <string>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;
using test::TempDir;

Bytes pixels_of(const Raster& img) {
  return Bytes(img.pixels.data(), img.pixels.data() + img.pixels.size());
}

TEST(LoadByExtension, NamesPickTheirDecoder) {
  TempDir dir;
  const Bytes jpeg = test::make_jpeg(test::photo_like(21, 13), 90);
  const Bytes png = test::make_png(test::photo_like(11, 7, 4));
  struct Case {
    const char* name;
    const Bytes* content;
    GraphicClass graphic_class;
  };
  const Case cases[] = {
      {"PHOTO.JPG", &jpeg, GraphicClass::kJpegImage},
      {"photo.Jpeg", &jpeg, GraphicClass::kJpegImage},
      {"a.jpe", &jpeg, GraphicClass::kJpegImage},
      {"a.jfif", &jpeg, GraphicClass::kJpegImage},
      {"archive.tar.png", &png, GraphicClass::kPortableNetworkGraphic},
      {"Shot.PNG", &png, GraphicClass::kPortableNetworkGraphic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir.file(c.name), *c.content);
    TPicture p;
    p.load_from_file(dir.file(c.name));
    ASSERT_NE(p.graphic(), nullptr);
    EXPECT_EQ(p.graphic()->graphic_class(), c.graphic_class);
    const Raster want = c.graphic_class == GraphicClass::kJpegImage
                           ? decode_jpeg(*c.content, LoadOptions{})
                           : decode_png(*c.content, LoadOptions{});
    EXPECT_EQ(p.width(), want.width);
    EXPECT_EQ(p.height(), want.height);
    EXPECT_EQ(pixels_of(p.graphic()->raster()), pixels_of(want));
  }
}

// A file of the other format fails in the decoder its extension names, and the picture loaded
// before stays: the same graphic object, the same size, no change notified.
TEST(LoadByExtension, ContentOfAnotherFormatFailsAndKeepsThePicture) {
  TempDir dir;
  test::write_file(dir.file("before.jpg"), test::make_jpeg(test::photo_like(30, 20), 90));
  test::write_file(dir.file("x.jpg"), test::make_png(test::photo_like(8, 8)));
  test::write_file(dir.file("y.png"), test::make_jpeg(test::photo_like(8, 8), 90));

  TPicture p;
  p.load_from_file(dir.file("before.jpg"));
  const TGraphic* before = p.graphic();
  int changes = 0;
  p.set_on_change([&] { ++changes; });
  const std::pair<const char*, const char*> failures[] = {{"x.jpg", "jpeg: "}, {"y.png", "png: "}};
  for (const auto& [name, prefix] : failures) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    const std::string message = test::invalid_graphic_message([&] { p.load_from_file(path); });
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_EQ(p.graphic(), before);
    EXPECT_EQ(p.width(), 30);
    EXPECT_EQ(p.height(), 20);
  }
  EXPECT_EQ(changes, 0);
}

// A JPEG cut off in the middle loads at its full size; a PNG cut off fails.
TEST(LoadByExtension, CutOffFiles) {
  TempDir dir;
  Bytes jpeg = test::make_jpeg(test::photo_like(40, 120), 90);
  jpeg.resize(jpeg.size() / 2);
  test::write_file(dir.file("cut.jpg"), jpeg);
  Bytes png = test::make_png(test::photo_like(40, 120));
  png.resize(png.size() / 2);
  test::write_file(dir.file("cut.png"), png);

  TPicture p;
  p.load_from_file(dir.file("cut.jpg"));
  EXPECT_EQ(p.width(), 40);
  EXPECT_EQ(p.height(), 120);
  EXPECT_THROW(p.load_from_file(dir.file("cut.png")), EInvalidGraphic);
  EXPECT_EQ(p.height(), 120);
}

}  // namespace
}  // namespace velmora
