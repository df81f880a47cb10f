// SPDX-License-Identifier: GPL-3.0-or-later
// The picture object: the format table, the choice by extension, what a load leaves behind, and
// the conversions to bitmap and JPEG form.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/checked.h"
#include "picture/formats.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::TempDir;

TEST(Formats, RegisteredInOrder) {
  auto formats = registered_formats();
  const char* expected[][4] = {
      {"TBitmap", "bmp", "Bitmaps", "BMP"},
      {"TPixmap", "xpm", "Pixmap", "XPM"},
      {"TPortableNetworkGraphic", "png", "Portable Network Graphic", "PNG"},
      {"TPortableAnyMapGraphic", "pbm;pgm;ppm", "Portable PixMap", "PNM"},
      {"TIcon", "ico", "Icon", "ICO"},
      {"TIcnsIcon", "icns", "OSX Icon Resource", "ICNS"},
      {"TCursorImage", "cur", "Cursor", "CUR"},
      {"TJpegImage", "jpg;jpeg;jpe;jfif", "Joint Picture Expert Group", "JPEG"},
      // The formats read through their own libraries, after the first eight.
      {"THeifImage", "heic;heif", "High Efficiency Image File", "HEIF"},
      {"TAvifImage", "avif", "AV1 Image File", "AVIF"},
      {"TWebpImage", "webp", "WebP", "WEBP"},
      {"TTiffImage", "tif;tiff", "Tagged Image File Format", "TIFF"},
      {"TGifImage", "gif", "Graphics Interchange Format", "GIF"},
      {"TJpegXlImage", "jxl", "JPEG XL", "JXL"},
      {"TCameraRawImage",
       "dng;cr2;cr3;crw;nef;nrw;arw;srf;sr2;raf;orf;rw2;rwl;pef;srw;x3f;3fr;fff;iiq;mos;mef;mrw;erf;"
       "kdc;dcr;k25",
       "Camera Raw", "RAW"},
  };
  ASSERT_EQ(formats.size(), std::size(expected));
  for (size_t i = 0; i < formats.size(); ++i) {
    EXPECT_EQ(formats[i].class_name, expected[i][0]);
    EXPECT_EQ(formats[i].extensions, expected[i][1]);
    EXPECT_EQ(formats[i].description, expected[i][2]);
    EXPECT_EQ(formats[i].short_name, expected[i][3]);
  }
}

// Every row describes its format completely: a row without its short name or its maker of empty
// graphics would show "" in the tool or fail on a zero-length file.
TEST(Formats, EveryRowMakesAnEmptyGraphicOfItsClass) {
  for (const PictureFormat& f : registered_formats()) {
    SCOPED_TRACE(std::string(f.class_name));
    EXPECT_FALSE(f.short_name.empty());
    ASSERT_NE(f.make, nullptr);
    ASSERT_NE(f.read, nullptr);
    std::unique_ptr<TGraphic> g = f.make();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->graphic_class(), f.graphic_class);
    EXPECT_TRUE(g->empty());
    EXPECT_EQ(&format_of(f.graphic_class), &f);
  }
}

TEST(Formats, ExtensionOfAName) {
  struct Case {
    const char* path;
    const char* extension;
  } cases[] = {
      {"/home/u/PHOTO.JPG", "JPG"},
      {"archive.tar.png", "png"},
      {"/data/pics.d/noext", ""},
      {"C:\\pics.d\\noext", ""},
      {"c:noext", ""},
      {"a.b:c", ""},
      {"name.", ""},
      {".hidden", "hidden"},
      {"", ""},
      {"/x/y.jfif", "jfif"},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_extension(c.path), c.extension) << c.path;
}

TEST(Formats, LookupByExtension) {
  struct Case {
    const char* extension;
    const char* class_name;  // nullptr: no format
  } cases[] = {
      {"JPG", "TJpegImage"}, {"Jpeg", "TJpegImage"}, {"jpe", "TJpegImage"},
      {"jfif", "TJpegImage"}, {".png", "TPortableNetworkGraphic"}, {"PGM", "TPortableAnyMapGraphic"},
      {"pbm", "TPortableAnyMapGraphic"}, {"cur", "TCursorImage"}, {"icns", "TIcnsIcon"},
      {"ico", "TIcon"}, {"xpm", "TPixmap"}, {"bmp", "TBitmap"},
      {"TIF", "TTiffImage"}, {"tiff", "TTiffImage"}, {"heic", "THeifImage"}, {"HEIF", "THeifImage"},
      {"avif", "TAvifImage"}, {"webp", "TWebpImage"}, {"gif", "TGifImage"}, {"jxl", "TJpegXlImage"},
      {"DNG", "TCameraRawImage"}, {"cr3", "TCameraRawImage"}, {"nef", "TCameraRawImage"},
      // An extension no format names (TIFF, the former example here, is now one).
      {"", nullptr}, {".", nullptr}, {"tga", nullptr}, {"..png", nullptr},
      {"pbm;pgm", nullptr}, {"jp", nullptr},
  };
  for (const Case& c : cases) {
    const PictureFormat* f = find_format(c.extension);
    if (!c.class_name) {
      EXPECT_EQ(f, nullptr) << c.extension;
    } else {
      ASSERT_NE(f, nullptr) << c.extension;
      EXPECT_EQ(f->class_name, c.class_name) << c.extension;
    }
  }
}

TEST(Loading, MissingFileIsAnOpenError) {
  TempDir dir;
  TPicture p;
  EXPECT_THROW(p.load_from_file(dir.file("absent.png")), EFOpenError);
  // Opening comes before the extension is looked at.
  EXPECT_THROW(p.load_from_file(dir.file("absent.tga")), EFOpenError);
  EXPECT_THROW(p.load_from_file(dir.path().string()), EFOpenError);
}

TEST(Loading, UnknownOrMissingExtension) {
  TempDir dir;
  std::string names[] = {"photo.tga", "noext", "pics.d/noext"};
  std::filesystem::create_directory(dir.path() / "pics.d");
  for (const std::string& name : names) {
    test::write_file(dir.file(name), {1, 2, 3});
    TPicture p;
    EXPECT_EQ(test::invalid_graphic_message([&] { p.load_from_file(dir.file(name)); }),
              "Unknown picture extension")
        << name;
    EXPECT_EQ(p.graphic(), nullptr);
  }
}

TEST(Loading, ZeroLengthFileGivesAnEmptyGraphicOfItsClass) {
  TempDir dir;
  for (const PictureFormat& f : registered_formats()) {
    std::string ext(f.extensions.substr(0, f.extensions.find(';')));
    std::string path = dir.file("empty." + ext);
    test::write_file(path, {});
    TPicture p;
    int changes = 0;
    p.set_on_change([&] { ++changes; });
    p.load_from_file(path);
    ASSERT_NE(p.graphic(), nullptr) << ext;
    EXPECT_EQ(p.graphic()->graphic_class(), f.graphic_class) << ext;
    EXPECT_EQ(p.width(), 0);
    EXPECT_EQ(p.height(), 0);
    EXPECT_EQ(changes, 1);
  }
}

TEST(Loading, FailedLoadLeavesThePictureAsItWas) {
  TempDir dir;
  TPicture p;
  p.set_graphic(std::make_unique<TBitmap>());
  p.graphic()->raster() = test::image_from(2, 1, PixelFormat::kRgb24, {1, 2, 3, 4, 5, 6});
  const TGraphic* before = p.graphic();
  int changes = 0;
  p.set_on_change([&] { ++changes; });

  test::write_file(dir.file("bad.bmp"), {'n', 'o', 't', ' ', 'b', 'm', 'p'});
  EXPECT_THROW(p.load_from_file(dir.file("bad.bmp")), EInvalidGraphic);
  EXPECT_THROW(p.load_from_file(dir.file("missing.bmp")), EFOpenError);
  EXPECT_EQ(p.graphic(), before);
  EXPECT_EQ(p.width(), 2);
  EXPECT_EQ(p.graphic()->raster().pixels.data()[5], 6);
  EXPECT_EQ(changes, 0);
}

// A load its caller has asked to stop fails like any other, whatever the format: the picture
// stays as it was.
TEST(Loading, AStoppedLoadFailsAndLeavesThePictureAsItWas) {
  TempDir dir;
  const test::RawPixels pixels = test::photo_like(6, 4);
  const struct {
    const char* name;
    test::Bytes bytes;
  } files[] = {
      {"a.png", test::make_png(pixels)},
      {"a.jpg", test::make_jpeg(pixels)},
      {"a.ico", {}},  // empty: decoded without a decoder
  };
  std::atomic<bool> stop{true};
  LoadOptions options;
  options.stop = &stop;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    test::write_file(dir.file(f.name), f.bytes);
    TPicture p;
    EXPECT_THROW(p.load_from_file(dir.file(f.name), options), ELoadStopped);
    EXPECT_EQ(p.graphic(), nullptr);
  }
}

// The decoders that take long on a large picture look at the stop while they decode, not only
// once they are done: each throws at its first look when the stop is already set.
TEST(Loading, TheSlowDecodersAnswerAStopWhileTheyDecode) {
  const struct {
    const char* file;
    Raster (*decode)(ByteView, const LoadOptions&);
  } cases[] = {
      {"png/rgb8_24x16.png", decode_png},                // inflated into the raster in place
      {"png/rgba16_8x8.png", decode_png},                // inflated, then converted row by row
      {"png/gray_alpha8_interlaced.png", decode_png},    // seven passes
      {"tiff/rgb8_lzw.tif", decode_tiff},                // strips straight into the raster
      {"tiff/rgb16_lzw.tif", decode_tiff},               // strips through a buffer
      {"tiff/rgb8_tiled.tif", decode_tiff},              // tiles
      {"tiff/rgb8_jpeg.tif", decode_tiff},               // libtiff's RGBA reader, in bands
      {"webp/lossy.webp", decode_webp},
      {"webp/lossless_alpha.webp", decode_webp},
      {"webp/animation.webp", decode_webp},              // the first frame
      {"jxl/lossy.jxl", decode_jxl},
  };
  std::atomic<bool> stop{true};
  LoadOptions options;
  options.stop = &stop;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const test::Bytes bytes = test::read_file((test::fixtures_dir() / c.file).string());
    ASSERT_FALSE(bytes.empty());
    EXPECT_THROW(c.decode(ByteView(bytes.data(), bytes.size()), options), ELoadStopped);
    // Without the stop the same file decodes.
    EXPECT_NO_THROW(c.decode(ByteView(bytes.data(), bytes.size()), LoadOptions{}));
  }
}

TEST(Conversion, EmptyPictureGivesEmptyForms) {
  TPicture p;
  TBitmap& b = p.bitmap();
  EXPECT_EQ(b.width(), 0);
  EXPECT_EQ(b.height(), 0);
  TJpegImage& j = p.jpeg();
  EXPECT_EQ(j.width(), 0);
  EXPECT_EQ(p.graphic(), &j);
}

TEST(Conversion, SameObjectWhenAlreadyOfTheClass) {
  TPicture p;
  int changes = 0;
  p.set_on_change([&] { ++changes; });
  TBitmap& first = p.bitmap();
  TBitmap& second = p.bitmap();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(changes, 1);
}

TEST(Conversion, BitmapToJpegFormAndBackKeepsEverything) {
  TPicture p;
  auto png = std::make_unique<TPortableNetworkGraphic>();
  Raster& img = png->raster();
  img = test::image_from(3, 2, PixelFormat::kRgba32,
                         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                          13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
  img.bits_per_pixel = 32;
  img.allocate_mask();
  img.mask.data()[4] = 1;
  img.transparency = {TransparentMode::kFixed, 0x102030, true, true};
  p.set_graphic(std::move(png));

  TJpegImage& j = p.jpeg();
  EXPECT_EQ(j.settings.quality, 75);
  EXPECT_FALSE(j.settings.progressive);
  EXPECT_FALSE(j.settings.grayscale);
  const Raster& back = p.bitmap().raster();
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.format, PixelFormat::kRgba32);
  EXPECT_EQ(back.bits_per_pixel, 32);
  ASSERT_EQ(back.pixels.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(back.pixels.data()[i], i + 1);
  ASSERT_EQ(back.mask.size(), 6u);
  EXPECT_EQ(back.mask.data()[4], 1);
  EXPECT_EQ(back.transparency.mode, TransparentMode::kFixed);
  EXPECT_EQ(back.transparency.color, 0x102030u);
  EXPECT_TRUE(back.transparency.masked);
}

TEST(Checked, OverflowRaisesArithmeticOverflow) {
  EXPECT_EQ(checked_add(2147483600, 47), 2147483647);
  EXPECT_THROW(checked_add(2147483647, 1), EIntOverflow);
  EXPECT_THROW(checked_sub(-2147483647 - 1, 1), EIntOverflow);
  EXPECT_THROW(checked_mul(65536, 32768), EIntOverflow);
  EXPECT_TRUE(test::throws_with_message<EIntOverflow>([] { checked_mul(1 << 20, 1 << 12); },
                                                     "Arithmetic overflow"));
}

// The helper that the message checks rely on must fail when nothing is thrown.
TEST(ThrowsWithMessage, FailsWhenTheCallReturnsOrTheMessageDiffers) {
  EXPECT_FALSE(test::throws_with_message<EIntOverflow>([] {}, "Arithmetic overflow"));
  EXPECT_FALSE(test::throws_with_message<EIntOverflow>([] { throw EIntOverflow(); }, "Overflow"));
  EXPECT_TRUE(test::throws_with_message<EIntOverflow>([] { throw EIntOverflow(); },
                                                     "Arithmetic overflow"));
}

}  // namespace
}  // namespace velmora
