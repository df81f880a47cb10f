// SPDX-License-Identifier: GPL-3.0-or-later
// decode_tiff: files written here with libtiff's own writer in each layout (compressions, depths,
// gray, RGB, palette, CMYK, alpha, tiles), compared with the pixels of libtiff's own tiff2rgba and,
// where the layout is lossless 8-bit, with the source; the tags that go into the metadata; pages;
// damaged and oversized files.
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
using test::RawPixels;

struct TiffCase {
  const char* name;
  uint16_t photometric;
  uint16_t bits;
  uint16_t samples;      // colour samples and alpha
  uint16_t compression;
  bool alpha = false;     // the last sample is unassociated alpha
  bool tiled = false;
  bool lossless_8bit = false;  // the decoded pixels equal the source
  bool no_reference = false;   // tiff2rgba cannot read it: the expected pixels are worked out here
  bool low_bits = false;       // 16-bit samples carry low bits of their own, not a copy of the high
};

// CMYK inks as RGB, as libtiff's RGBA reader turns 8-bit CMYK.
RawPixels cmyk_to_rgb(const RawPixels& cmyk) {
  RawPixels rgb{cmyk.width, cmyk.height, 3, {}};
  for (size_t i = 0; i < cmyk.data.size(); i += 4) {
    const unsigned k = 255u - cmyk.data[i + 3];
    for (int c = 0; c < 3; ++c) rgb.data.push_back(uint8_t(k * (255u - cmyk.data[i + size_t(c)]) / 255u));
  }
  return rgb;
}

// Source samples for the case, scaled to its depth, and the file libtiff writes of them.
struct Written {
  RawPixels source;  // 8-bit, the channels of the case (CMYK and palette: the values written)
  Bytes file;
};

Written write_tiff(const TiffCase& c, const std::string& path, int width, int height) {
  Written w;
  const int channels = c.samples;
  w.source = test::photo_like(width, height, channels == 1 && c.photometric == PHOTOMETRIC_PALETTE ? 1 : channels, 11);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
  if (c.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  if (c.alpha) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (c.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
  }
  if (c.photometric == PHOTOMETRIC_PALETTE) {
    const size_t n = size_t(1) << c.bits;
    std::vector<uint16_t> r(n), g(n), b(n);
    for (size_t i = 0; i < n; ++i) {
      r[i] = uint16_t((i * 53 % 256) * 257);
      g[i] = uint16_t((255 - i * 7 % 256) * 257);
      b[i] = uint16_t((i * 29 % 256) * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  if (c.tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
  } else {
    // JPEG strips hold whole blocks of 16 rows (the chroma is halved in both directions).
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.compression == COMPRESSION_JPEG ? 16u : 7u);
  }
  // Every row packed at the case's depth, high bits first (the TIFF standard, section 2).
  const size_t row_bits = size_t(width) * channels * c.bits;
  std::vector<uint8_t> image(size_t(height) * ((row_bits + 7) / 8), 0);
  const size_t row_bytes = (row_bits + 7) / 8;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.data() + size_t(y) * row_bytes;
    for (int i = 0; i < width * channels; ++i) {
      const unsigned v8 = w.source.data[size_t(y) * size_t(width) * size_t(w.source.channels) + size_t(i)];
      if (c.bits == 16) {
        // Low bits that differ from the high ones tell rounding to 8 bits from truncating.
        const unsigned v = c.low_bits ? v8 * 256 + ((unsigned(i) * 97 + unsigned(y) * 13) & 255) : v8 * 257;
        reinterpret_cast<uint16_t*>(row)[i] = uint16_t(v);  // native order: libtiff swaps as needed
      } else if (c.bits == 8) {
        row[i] = uint8_t(v8);
      } else {
        const unsigned v = v8 >> (8 - c.bits);
        const size_t bit = size_t(i) * c.bits;
        row[bit / 8] |= uint8_t(v << (8 - c.bits - bit % 8));
      }
    }
  }
  if (c.tiled) {
    const uint32_t t = 16;
    std::vector<uint8_t> tile(t * t * size_t(channels) * c.bits / 8, 0);
    for (uint32_t ty = 0; ty < uint32_t(height); ty += t) {
      for (uint32_t tx = 0; tx < uint32_t(width); tx += t) {
        std::fill(tile.begin(), tile.end(), 0);
        const size_t px = size_t(channels) * c.bits / 8;
        for (uint32_t y = 0; y < t && ty + y < uint32_t(height); ++y) {
          const size_t n = std::min<size_t>(t, size_t(width) - tx) * px;
          std::copy_n(image.data() + (ty + y) * row_bytes + tx * px, n, tile.data() + y * t * px);
        }
        TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
      }
    }
  } else {
    for (int y = 0; y < height; ++y) TIFFWriteScanline(tif, image.data() + size_t(y) * row_bytes, uint32_t(y), 0);
  }
  TIFFClose(tif);
  w.file = test::read_file(path);
  return w;
}

// tiff2rgba's pixels (uncompressed RGBA, colour premultiplied by alpha), colour brought back apart
// from alpha as the decoder does.
RawPixels reference_pixels(const std::string& in, const std::string& out) {
  RawPixels ref;
  if (!test::run_tool({"tiff2rgba", "-c", "none", in, out})) return ref;
  TIFF* tif = TIFFOpen(out.c_str(), "r");
  if (!tif) return ref;
  uint32_t w = 0, h = 0;
  uint16_t spp = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  ref.width = int(w);
  ref.height = int(h);
  ref.channels = spp;
  ref.data.resize(size_t(w) * h * spp);
  for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(tif, ref.data.data() + size_t(y) * w * spp, y, 0);
  TIFFClose(tif);
  if (spp == 4) {
    for (size_t i = 0; i < ref.data.size(); i += 4) {
      const unsigned a = ref.data[i + 3];
      if (a == 0 || a == 255) continue;
      for (int c = 0; c < 3; ++c) ref.data[i + size_t(c)] = uint8_t(std::min(255u, (ref.data[i + size_t(c)] * 255u + a / 2) / a));
    }
  }
  return ref;
}

const TiffCase kCases[] = {
    {"rgb8_none", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_NONE, false, false, true},
    {"rgb8_lzw", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_LZW, false, false, true},
    {"rgb8_deflate", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_ADOBE_DEFLATE, false, false, true},
    {"rgb8_packbits", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_PACKBITS, false, false, true},
    {"rgb8_tiled", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_ADOBE_DEFLATE, false, true, true},
    {"rgb16", PHOTOMETRIC_RGB, 16, 3, COMPRESSION_LZW, false, false, true},
    {"rgba8", PHOTOMETRIC_RGB, 8, 4, COMPRESSION_LZW, true, false, false},
    {"gray8", PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_NONE, false, false, true},
    {"gray16", PHOTOMETRIC_MINISBLACK, 16, 1, COMPRESSION_ADOBE_DEFLATE, false, false, true},
    {"gray4", PHOTOMETRIC_MINISBLACK, 4, 1, COMPRESSION_PACKBITS},
    {"bilevel", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_NONE},
    {"palette8", PHOTOMETRIC_PALETTE, 8, 1, COMPRESSION_LZW},
    {"palette4", PHOTOMETRIC_PALETTE, 4, 1, COMPRESSION_NONE},
    {"cmyk8", PHOTOMETRIC_SEPARATED, 8, 4, COMPRESSION_LZW},
    {"cmyk16", PHOTOMETRIC_SEPARATED, 16, 4, COMPRESSION_ADOBE_DEFLATE, false, false, false, true},
    {"jpeg", PHOTOMETRIC_RGB, 8, 3, COMPRESSION_JPEG},
    // Read straight from their strips or tiles: each must give what libtiff's RGBA reader gives,
    // edge tiles (37 x 29 in tiles of 16) included.
    {.name = "rgb16_low_bits", .photometric = PHOTOMETRIC_RGB, .bits = 16, .samples = 3,
     .compression = COMPRESSION_LZW, .low_bits = true},
    {.name = "gray16_low_bits", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 1,
     .compression = COMPRESSION_NONE, .low_bits = true},
    {.name = "rgb16_tiled", .photometric = PHOTOMETRIC_RGB, .bits = 16, .samples = 3,
     .compression = COMPRESSION_ADOBE_DEFLATE, .tiled = true, .low_bits = true},
    {.name = "gray8_tiled", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 8, .samples = 1,
     .compression = COMPRESSION_PACKBITS, .tiled = true, .lossless_8bit = true},
    {.name = "cmyk8_tiled", .photometric = PHOTOMETRIC_SEPARATED, .bits = 8, .samples = 4,
     .compression = COMPRESSION_NONE, .tiled = true},
    {.name = "cmyk16_tiled", .photometric = PHOTOMETRIC_SEPARATED, .bits = 16, .samples = 4,
     .compression = COMPRESSION_LZW, .tiled = true, .no_reference = true},
    {.name = "jpeg_tiled", .photometric = PHOTOMETRIC_RGB, .bits = 8, .samples = 3,
     .compression = COMPRESSION_JPEG, .tiled = true},
};

class TiffFiles : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffFiles, MatchTiff2rgbaPixels) {
  VELMORA_NEED_TOOL("tiff2rgba");
  const TiffCase& c = GetParam();
  test::TempDir dir;
  const Written w = write_tiff(c, dir.file("a.tif"), 37, 29);
  Raster img = decode_tiff(w.file, LoadOptions{});
  EXPECT_EQ(img.format, c.alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
  EXPECT_EQ(img.bits_per_pixel, c.bits * c.samples);
  if (c.no_reference) {
    EXPECT_TRUE(test::same_pixels(img, cmyk_to_rgb(w.source)));
  } else {
    EXPECT_TRUE(test::same_pixels(img, reference_pixels(dir.file("a.tif"), dir.file("ref.tif"))));
  }
  if (c.lossless_8bit) {
    EXPECT_TRUE(test::same_pixels(img, w.source));
  }
  if (c.alpha) {
    EXPECT_TRUE(test::same_pixels(img, w.source, 1));  // colour back from premultiplied
  }
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffFiles, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Tiff, TagsGoIntoTheMetadataAndRowsStayAsStored) {
  test::TempDir dir;
  const std::string path = dir.file("a.tif");
  const RawPixels source = test::photo_like(12, 9, 3, 4);
  const Bytes icc = {'p', 'r', 'o', 'f', 'i', 'l', 'e'};
  const char xmp[] = "<x:xmpmeta/>";
  {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 12u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 9u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);  // EXIF orientation 6
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(sizeof xmp - 1), xmp);
    for (uint32_t y = 0; y < 9; ++y) {
      TIFFWriteScanline(tif, const_cast<uint8_t*>(source.data.data()) + y * 36, y, 0);
    }
    // A second page, which is not read.
    TIFFWriteDirectory(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    uint8_t gray[3] = {1, 2, 3};
    TIFFWriteScanline(tif, gray, 0, 0);
    TIFFClose(tif);
  }
  Raster img = decode_tiff(test::read_file(path), LoadOptions{});
  EXPECT_EQ(img.metadata.orientation, 6);
  EXPECT_FALSE(img.metadata.orientation_applied);
  EXPECT_EQ(img.metadata.icc_profile, icc);
  EXPECT_EQ(std::string(img.metadata.xmp.begin(), img.metadata.xmp.end()), xmp);
  EXPECT_TRUE(test::same_pixels(img, source));
}

TEST(Tiff, DamagedFilesFailAsTiff) {
  test::TempDir dir;
  const Bytes good = write_tiff(kCases[0], dir.file("a.tif"), 64, 64).file;
  // libtiff writes the directory after the pixels: a cut keeps the header and loses the rest.
  const Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 2 / 3));
  const Bytes not_tiff = {'I', 'I', 43, 0, 8, 0, 0, 0};
  for (const Bytes* f : {&cut, &not_tiff}) {
    const std::string message = test::invalid_graphic_message([&] { decode_tiff(*f, LoadOptions{}); });
    EXPECT_EQ(message.rfind("tiff: ", 0), 0u) << message;
  }
}

// A header that declares 100000 x 100000 pixels over a strip of ten bytes: refused as too large
// before anything of that size is allocated.
TEST(Tiff, HugeDeclaredSizeFailsAsOutOfMemory) {
  test::TempDir dir;
  const std::string path = dir.file("huge.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 100000u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 100000u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 100000u);
  uint8_t bytes[10] = {};
  TIFFWriteRawStrip(tif, 0, bytes, sizeof bytes);
  TIFFClose(tif);
  EXPECT_THROW(decode_tiff(test::read_file(path), LoadOptions{}), EOutOfMemory);
}

// A tile declared far larger than the picture it holds (2^20 pixels a side over 16 x 16): its
// buffer is held to the budget, so the load fails as too large before anything is read.
TEST(Tiff, ForgedTileSideFailsAsOutOfMemory) {
  test::TempDir dir;
  const std::string path = dir.file("tiles.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, 1u << 20);
  TIFFSetField(tif, TIFFTAG_TILELENGTH, 1u << 20);
  uint8_t bytes[10] = {};
  TIFFWriteRawTile(tif, 0, bytes, sizeof bytes);
  TIFFClose(tif);
  EXPECT_THROW(decode_tiff(test::read_file(path), LoadOptions{}), EOutOfMemory);
}

}  // namespace
}  // namespace velmora
