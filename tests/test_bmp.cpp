// SPDX-License-Identifier: GPL-3.0-or-later
// The BMP decoder: every depth and header variant against hand-made files, run-length files,
// bit fields, short palettes, cut-off files and a table of damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <tiffio.h>

#include "picture/decoders.h"
#include "tests/dib_builder.h"
#include "picture/errors.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;
using test::Dib;
using test::Rgb;

constexpr Rgb K{0, 0, 0}, W{255, 255, 255}, R{255, 0, 0}, G{0, 255, 0}, B{0, 0, 255};

Raster decode(const Bytes& file, const LoadOptions& options = {}) {
  return decode_bmp(ByteView(file.data(), file.size()), options);
}

struct PixelCase {
  const char* name;
  Dib dib;
  int width;
  int height;
  std::vector<Rgb> expected;     // rows top first
  std::vector<uint8_t> alpha{};  // 32-bit files: the alpha of each pixel
};

Dib dib(uint32_t header_size, int32_t w, int32_t h, uint16_t bits, std::vector<Rgb> palette,
        Bytes pixels, uint32_t compression = 0, std::vector<uint32_t> masks = {},
        uint32_t colors_used = 0) {
  Dib d;
  d.header_size = header_size;
  d.width = w;
  d.height = h;
  d.bits = bits;
  d.compression = compression;
  d.masks = std::move(masks);
  d.palette = std::move(palette);
  d.pixels = std::move(pixels);
  d.colors_used = colors_used;
  return d;
}

TEST(Bmp, DecodesEveryDepthAndLayout) {
  const PixelCase cases[] = {
      // Rows are stored bottom first unless the height is negative, each padded to 4 bytes.
      {"1 bit", dib(40, 3, 2, 1, {W, R}, {0x40, 0, 0, 0, 0xa0, 0, 0, 0}), 3, 2,
       {R, W, R, W, R, W}},
      {"2 bits", dib(40, 5, 1, 2, {K, R, G, B}, {0x1b, 0x40, 0, 0}), 5, 1, {K, R, G, B, R}},
      {"4 bits, top-down", dib(40, 3, -2, 4, {K, R, G, B}, {0x12, 0x30, 0, 0, 0x33, 0x10, 0, 0}),
       3, 2, {R, G, B, B, B, R}},
      {"8 bits, colours used 3", dib(40, 3, 2, 8, {R, G, B}, {2, 1, 0, 0, 0, 0, 1, 0}, 0, {}, 3),
       3, 2, {R, R, G, B, G, R}},
      {"24 bits",
       dib(40, 3, 2, 24, {},
           {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0,  //
            255, 255, 255, 0, 0, 0, 30, 20, 10, 0, 0, 0}),
       3, 2, {W, K, {10, 20, 30}, R, G, B}},
      {"16 bits default 5-5-5, top bit ignored",
       dib(40, 3, 1, 16, {}, {0x00, 0x7c, 0xe0, 0x03, 0x1f, 0x80, 0, 0}), 3, 1, {R, G, B}},
      {"32 bits keeps its alpha bytes", dib(40, 2, 1, 32, {}, {255, 0, 0, 0, 0, 0, 255, 128}), 2,
       1, {B, R}, {0, 128}},
      // 64 bits: blue, green, red, alpha in linear light, 1.0 stored as 8192; outside 0 to 1
      // held at the nearer end. Linear 0.5 is sRGB 188; below 0.0031308 the curve is a line.
      {"64 bits, linear light to sRGB",
       dib(40, 3, 1, 64, {},
           {0, 0, 0x00, 0x20, 0x9c, 0xff, 0x00, 0x20,     // 0, 1.0, -100 (0), alpha 1.0
            0x00, 0x10, 0x00, 0x10, 0x00, 0x10, 0x00, 0x10,  // 0.5 each, alpha 0.5
            0x00, 0x80, 20, 0, 0xe0, 0x2e, 0, 0}),          // -4 (0), 20/8192, 1.46 (1), 0
       3, 1, {{0, 255, 0}, {188, 188, 188}, {255, 8, 0}}, {255, 128, 0}},
      {"core header, 3-byte palette", dib(12, 2, 2, 1, {K, W}, {0x80, 0, 0, 0, 0x40, 0, 0, 0}),
       2, 2, {K, W, W, K}},
      {"core header, 24 bits", dib(12, 1, 1, 24, {}, {30, 20, 10, 0}), 1, 1, {{10, 20, 30}}},
      {"OS/2 16-byte header", dib(16, 1, 1, 8, {G}, {0, 0, 0, 0}), 1, 1, {G}},
      {"OS/2 64-byte header, 4-byte palette", dib(64, 2, 1, 1, {G, B}, {0x40, 0, 0, 0}), 2, 1,
       {G, B}},
      {"version 5 header, 8 bits", dib(124, 1, 1, 8, {G}, {0, 0, 0, 0}), 1, 1, {G}},
      // Bit fields: masks of any contiguous width, scaled to 8 bits.
      {"16 bits 5-6-5 after a 40-byte header",
       dib(40, 2, 1, 16, {}, {0x00, 0xf8, 0xe0, 0x07}, 3, {0xf800, 0x07e0, 0x001f}), 2, 1, {R, G}},
      {"16 bits 4-4-4 in a 52-byte header",
       dib(52, 2, 1, 16, {}, {0x00, 0x0f, 0x85, 0x00}, 3, {0x0f00, 0x00f0, 0x000f}), 2, 1,
       {R, {0, 136, 85}}},
      // Without an alpha field the fourth byte is padding: the picture is opaque.
      {"32 bits 10-10-10 in a version 4 header, no alpha field",
       dib(108, 1, 1, 32, {}, {0x04, 0x00, 0xf8, 0x3f}, 3, {0x3ff00000, 0x000ffc00, 0x3ff, 0}), 1,
       1, {{255, 128, 1}}, {255}},
      {"32 bits 8-8-8 bit fields after a 40-byte header, padding byte set",
       dib(40, 2, 1, 32, {}, {30, 20, 10, 0, 1, 2, 3, 77}, 3, {0xff0000, 0xff00, 0xff}), 2, 1,
       {{10, 20, 30}, {3, 2, 1}}, {255, 255}},
      {"32 bits with an alpha field in a 56-byte header",
       dib(56, 1, 1, 32, {}, {30, 20, 10, 200}, 3, {0xff0000, 0xff00, 0xff, 0xff000000}), 1, 1,
       {{10, 20, 30}}, {200}},
      {"32 bits, alpha bit fields after a 40-byte header",
       dib(40, 1, 1, 32, {}, {10, 20, 30, 40}, 6, {0xff, 0xff00, 0xff0000, 0xff000000}), 1, 1,
       {{10, 20, 30}}, {40}},
      // Out-of-range indices are black, never read outside the palette.
      {"index past the palette", dib(40, 3, 1, 8, {R, G}, {0, 1, 200, 0}, 0, {}, 2), 3, 1,
       {R, G, K}},
      {"palette cut short by the pixel offset", dib(40, 3, 1, 8, {R, G}, {0, 1, 5, 0}), 3, 1,
       {R, G, K}},
      // A cut-off pixel area: what it lacks stays black.
      {"pixel area ends inside the top row",
       dib(40, 2, 2, 24, {}, {0, 0, 255, 0, 255, 0, 0, 0, 255, 255, 255}), 2, 2, {W, K, R, G}},
  };
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    Raster img = decode(test::bmp_file(c.dib));
    ASSERT_EQ(img.width, c.width);
    ASSERT_EQ(img.height, c.height);
    EXPECT_EQ(img.bits_per_pixel, c.dib.bits);
    EXPECT_EQ(img.format,
              c.dib.bits >= 32 ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
    EXPECT_EQ(test::all_rgb(img), c.expected);
    EXPECT_TRUE(img.mask.empty());
    for (size_t i = 0; i < c.alpha.size(); ++i) EXPECT_EQ(img.pixels.data()[i * 4 + 3], c.alpha[i]);
  }
}

TEST(Bmp, PixelOffsetSkipsAGap) {
  Dib d = dib(40, 1, 1, 24, {}, {0, 0, 255, 0});
  Bytes file = test::bmp_file(d, 14 + 40 + 10);
  EXPECT_EQ(test::all_rgb(decode(file)), (std::vector<Rgb>{R}));
}

TEST(Bmp, RunLengthEscapes) {
  // Palette entry 0 is white, so a pixel the runs never set shows whether it is black.
  struct Case {
    const char* name;
    Dib dib;
    int width;
    std::vector<Rgb> expected;  // rows top first
  } cases[] = {
      {"RLE8: run, absolute run past the right edge, end of line, delta, end of bitmap",
       dib(40, 4, 3, 8, {W, R, G, B},
           {2, 1,                // bottom row: R R
            0, 3, 3, 2, 3, 0,    // then B G, and a third pixel past the edge dropped; pad
            0, 0,                // end of line
            0, 2, 1, 1,          // delta: right 1, up 1 row: to x 1 of the top row
            1, 3,                // B
            0, 1},               // end of bitmap
           1),
       4,
       {K, B, K, K,  //
        K, K, K, K,  //
        R, R, B, G}},
      {"RLE4: run of alternating nibbles, absolute run of 3, data ends without end of bitmap",
       dib(40, 5, 2, 4, {W, R, G}, {5, 0x12, 0, 0, 0, 3, 0x21, 0x20}, 2), 5,
       {G, R, G, K, K,  //
        R, G, R, G, R}},
      {"RLE8 top-down, run longer than the row", dib(40, 2, -2, 8, {W, R}, {5, 1, 0, 1}, 1), 2,
       {R, R, K, K}},
      // OS/2's RLE24: a run is a count and blue, green, red; an absolute run is 3 bytes a pixel,
      // padded to 16 bits.
      {"RLE24: run, absolute run past the right edge, end of line, overlong run",
       dib(64, 3, 2, 24, {},
           {1, 0, 0, 255,                              // R
            0, 3, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0,  // G B, W past the edge; pad
            0, 0,                                      // end of line
            5, 255, 0, 0,                              // B B B, two past the edge
            0, 1},
           4),
       3,
       {B, B, B,  //
        R, G, B}},
      {"RLE24: delta, then the data ends inside a run's colour",
       dib(64, 3, 1, 24, {}, {2, 255, 255, 255, 0, 2, 0, 0, 1, 0, 0}, 4), 3, {W, W, K}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster img = decode(test::bmp_file(c.dib));
    ASSERT_EQ(img.width, c.width);
    EXPECT_EQ(img.bits_per_pixel, c.dib.bits);
    EXPECT_EQ(test::all_rgb(img), c.expected);
  }
}

TEST(Bmp, DamagedFilesFail) {
  auto file = [](Dib d) { return test::bmp_file(d); };
  Dib ok = dib(40, 2, 2, 24, {}, Bytes(16, 0));
  Bytes not_bm = file(ok);
  not_bm[0] = 'X';
  Bytes header_cut = file(ok);
  header_cut.resize(30);
  Bytes offset_past = test::bmp_file(ok, 4000);
  offset_past.resize(100);
  Dib odd_header = ok;
  odd_header.header_size = 20;
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"another format", not_bm, "bmp: not a BMP file"},
      {"too short for a header", Bytes{'B', 'M', 0, 0}, "bmp: unexpected end of data"},
      {"header cut off", header_cut, "bmp: unexpected end of data"},
      {"unknown header size", test::bmp_file(odd_header, 14 + 20), "bmp: unsupported header size 20"},
      {"width 0", file(dib(40, 0, 2, 24, {}, {})), "bmp: width of 0"},
      {"negative width", file(dib(40, -3, 2, 24, {}, {})), "bmp: width of -3"},
      {"height 0", file(dib(40, 2, 0, 24, {}, {})), "bmp: height of 0"},
      {"height -2^31", file(dib(40, 2, INT32_MIN, 24, {}, {})), "bmp: height too large"},
      {"core width 0", file(dib(12, 0, 1, 24, {}, {})), "bmp: width of 0"},
      {"3 bits per pixel", file(dib(40, 2, 2, 3, {}, {})), "bmp: unsupported bit count 3"},
      {"0 bits per pixel", file(dib(40, 2, 2, 0, {}, {})), "bmp: unsupported bit count 0"},
      {"embedded JPEG that is none", file(dib(40, 2, 2, 0, {}, Bytes(8, 1), 4)), "jpeg: "},
      {"embedded PNG that is none", file(dib(40, 2, 2, 0, {}, Bytes(8, 1), 5)), "png: "},
      {"unknown compression", file(dib(40, 2, 2, 24, {}, {}, 99)), "bmp: unsupported compression"},
      {"OS/2 Huffman at 8 bits", file(dib(64, 2, 2, 8, {}, {}, 3)),
       "bmp: Huffman 1D compression at 8 bits"},
      {"OS/2 RLE24 at 8 bits", file(dib(64, 2, 2, 8, {}, {}, 4)), "bmp: RLE24 compression at 8 bits"},
      {"OS/2 compression 5", file(dib(64, 2, 2, 24, {}, {}, 5)), "bmp: unsupported compression"},
      {"RLE8 at 4 bits", file(dib(40, 2, 2, 4, {}, {}, 1)), "bmp: RLE8 compression at 4 bits"},
      {"RLE4 at 8 bits", file(dib(40, 2, 2, 8, {}, {}, 2)), "bmp: RLE4 compression at 8 bits"},
      {"bit fields at 24 bits", file(dib(40, 2, 2, 24, {}, {}, 3, {1, 2, 4})),
       "bmp: bit fields at 24 bits"},
      {"mask with a hole", file(dib(40, 1, 1, 16, {}, {0, 0}, 3, {0xf00f, 0x00f0, 0x0f00})),
       "bmp: bit field mask is not contiguous"},
      {"masks cut off", file(dib(40, 1, 1, 16, {}, {}, 3, {0xf800})), "bmp: unexpected end"},
      {"pixel offset past the end", offset_past,
       "bmp: pixel data offset past the end of the file"},
      {"pixel offset inside the header", test::bmp_file(ok, 20),
       "bmp: pixel data offset inside the header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = test::invalid_graphic_message([&] { decode(c.bytes); });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

// A string of '0' and '1' as bytes, first bit the top bit, the last byte filled with 0 bits.
Bytes bits_of(const std::string& text) {
  Bytes b((text.size() + 7) / 8, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '1') b[i / 8] |= uint8_t(0x80 >> (i % 8));
  }
  return b;
}

TEST(Bmp, HuffmanOneDimensionalRows) {
  // White runs take palette entry 0 (green here), black runs entry 1 (red); rows bottom first.
  const std::string eol = "000000000001";
  struct Case {
    const char* name;
    int width;
    int height;
    std::string bits;
    std::vector<Rgb> expected;  // rows top first
  } cases[] = {
      {"end of line before the first row only, then the end of the page", 8, 2,
       eol + "1000" + "11" + "1000"     // white 3, black 2, white 3
           + "00110101" + "000101"      // white 0, black 8
           + eol + eol + eol + eol + eol + eol,
       {R, R, R, R, R, R, R, R,  //
        G, G, G, R, R, G, G, G}},
      {"fill bits before an end of line, make-up codes", 70, 1,
       "0000" + eol + "11011" + "0111" + "011",  // white 64 + 2, black 4
       [] {
         std::vector<Rgb> v(66, G);
         v.insert(v.end(), 4, R);
         return v;
       }()},
      {"a run past the right edge ends the row", 3, 2,
       std::string("1011") + "1000",  // white 4 (one pixel too many), then white 3 for the next row
       {G, G, G, G, G, G}},
      {"a code cut short by the end of the data is not read as the code the zeros would make",
       8, 1, "1000" + std::string("0001"),  // white 3, then the first bits of a black code
       {G, G, G, K, K, K, K, K}},
      {"a code the tables do not hold leaves the rest black", 4, 2,
       "1011" + std::string("000000001") + "1011",
       {K, K, K, K, G, G, G, G}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster img = decode(test::bmp_file(dib(64, c.width, c.height, 1, {G, R}, bits_of(c.bits), 3)));
    ASSERT_EQ(img.width, c.width);
    EXPECT_EQ(img.format, PixelFormat::kRgb24);
    EXPECT_EQ(test::all_rgb(img), c.expected);
  }
}

// libtiff's CCITT Group 3 encoder (one-dimensional, an end-of-line code before every row) writes
// the same modified Huffman code; its 0 bits are white runs.
Bytes group3_rows(const std::vector<Bytes>& rows, int width, const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("cannot write " + path);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(rows.size()));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y) {
    Bytes row = rows[y];
    TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
  }
  TIFFClose(tif);
  tif = TIFFOpen(path.c_str(), "r");
  if (!tif) throw std::runtime_error("cannot read " + path);
  Bytes strip(size_t(TIFFRawStripSize(tif, 0)));
  TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size()));
  TIFFClose(tif);
  return strip;
}

TEST(Bmp, HuffmanOneDimensionalAgainstAnotherEncoder) {
  // Every make-up code of both colours (runs of 65 k, each once white and once black), short
  // runs of random lengths, and rows all white (make-up codes of 2560 and 384) and all black;
  // cut into rows of 3000.
  const int width = 3000;
  std::vector<bool> flat;
  bool black = false;
  auto run = [&](size_t length) {
    flat.insert(flat.end(), length, black);
    black = !black;
  };
  for (size_t k = 1; k <= 27; ++k) {
    run(65 * k);
    run(65 * k);
  }
  uint32_t seed = 7;
  while (flat.size() < 30 * size_t(width)) {
    seed = seed * 1103515245u + 12345u;
    run((seed >> 16) % 70 + 1);
  }
  flat.resize(30 * size_t(width));
  flat.insert(flat.end(), width, false);
  flat.insert(flat.end(), width, true);
  std::vector<std::vector<bool>> pixels;
  for (size_t at = 0; at < flat.size(); at += size_t(width)) {
    pixels.emplace_back(flat.begin() + long(at), flat.begin() + long(at) + width);
  }

  std::vector<Bytes> rows;
  for (const auto& row : pixels) {
    Bytes packed((width + 7) / 8, 0);
    for (int x = 0; x < width; ++x) {
      if (row[size_t(x)]) packed[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    }
    rows.push_back(packed);
  }
  test::TempDir dir;
  // The BMP's rows are stored bottom first: hand the encoder the rows in that order.
  std::vector<Bytes> stored(rows.rbegin(), rows.rend());
  Bytes code = group3_rows(stored, width, dir.file("rows.tif"));
  Raster img = decode(
      test::bmp_file(dib(64, width, int32_t(rows.size()), 1, {W, K}, code, 3)));
  ASSERT_EQ(img.height, int32_t(pixels.size()));
  for (size_t y = 0; y < pixels.size(); ++y) {
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(test::rgb_at(img, x, int(y)), pixels[y][size_t(x)] ? K : W) << x << ", " << y;
    }
  }
}

TEST(Bmp, PixelDataThatIsAJpegOrAPngFile) {
  const test::RawPixels photo = test::photo_like(13, 7);
  const Bytes jpeg = test::make_jpeg(photo);
  const Bytes png = test::make_png(photo);
  // A JPEG's pixels are the JPEG decoder's; a PNG's are the pixels it holds.
  const Raster from_jpeg = decode_jpeg(ByteView(jpeg.data(), jpeg.size()), {});
  struct Case {
    const char* name;
    uint32_t compression;
    Bytes data;
    std::vector<Rgb> expected;
  } cases[] = {
      {"JPEG", 4, jpeg, test::all_rgb(from_jpeg)},
      {"PNG", 5, png, test::all_rgb(test::image_from(13, 7, PixelFormat::kRgb24, photo.data))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The header's depth is 0 and its height positive, yet the embedded file's rows stand as they
    // are; trailing bytes past the image size are not the embedded file's.
    Dib d = dib(40, 13, 7, 0, {}, c.data, c.compression);
    d.pixels.resize(d.pixels.size() + 5, 0xee);
    Bytes file = test::bmp_file(d);
    const size_t image_size_at = 14 + 20;
    file[image_size_at] = uint8_t(c.data.size());
    file[image_size_at + 1] = uint8_t(c.data.size() >> 8);
    file[image_size_at + 2] = uint8_t(c.data.size() >> 16);
    Raster img = decode(file);
    ASSERT_EQ(img.width, 13);
    ASSERT_EQ(img.height, 7);
    EXPECT_EQ(test::all_rgb(img), c.expected);
    // The same limits hold for the embedded picture.
    LoadOptions small;
    small.max_raster_bytes = 100;
    EXPECT_THROW(decode(file, small), EOutOfMemory);
  }
}

// The colour space field's values for a profile in the file and one named by a path.
constexpr uint32_t kEmbedded = 0x4d424544, kLinked = 0x4c494e4b;  // 'MBED', 'LINK'

void put32_at(Bytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
}

TEST(Bmp, VersionFiveHeaderColourProfile) {
  const Bytes profile{'a', 'c', 's', 'p', 1, 2, 3, 4, 5, 6};
  // A version 5 header's colour space (byte 56), profile offset from the header's start (112)
  // and size (116), with the profile after the pixels.
  auto file = [&](uint32_t header_size, uint32_t space, int64_t offset_change, Bytes tail) {
    Bytes b = test::bmp_file(dib(header_size, 1, 1, 24, {}, {0, 0, 255, 0}));
    put32_at(b, 14 + 56, space);
    if (header_size >= 124) {
      put32_at(b, 14 + 112, uint32_t(int64_t(b.size()) - 14 + offset_change));
      put32_at(b, 14 + 116, uint32_t(tail.size()));
    }
    test::append(b, tail);
    return b;
  };
  const Bytes path{'C', ':', '\\', 'p', '.', 'i', 'c', 'c', 0};
  struct Case {
    const char* name;
    Bytes bytes;
    Bytes expected;
  } cases[] = {
      {"embedded", file(124, kEmbedded, 0, profile), profile},
      {"linked: a path, never opened", file(124, kLinked, 0, path), {}},
      {"embedded past the end of the file", file(124, kEmbedded, 4, profile), {}},
      {"version 4 header: no place for a profile", file(108, kEmbedded, 0, profile),
       {}},
      {"sRGB", file(124, 0x73524742, 0, profile), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster img = decode(c.bytes);
    EXPECT_EQ(test::all_rgb(img), (std::vector<Rgb>{R}));
    EXPECT_EQ(img.metadata.icc_profile, c.expected);
  }
}

TEST(Bmp, AbsurdSizesFailAsOutOfMemory) {
  for (auto [w, h] : {std::pair{100000, 100000}, {0x7fffffff, 2}, {1, -0x7fffffff}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    EXPECT_THROW(decode(test::bmp_file(dib(40, w, h, 1, {K, W}, {0, 0, 0, 0}))), EOutOfMemory);
  }
  LoadOptions small;
  small.max_raster_bytes = 1000;
  EXPECT_THROW(decode(test::bmp_file(dib(40, 20, 20, 24, {}, {})), small), EOutOfMemory);
}

// Every committed seed decodes; cut short anywhere it fails cleanly or decodes to the same size
// with each pixel either as in the whole file or black.
TEST(Bmp, SeedsDecodeAndSurviveTruncation) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::fixtures_dir() / "bmp")) {
    if (entry.path().extension() != ".bmp") continue;
    ++seeds;
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes file = test::read_file(entry.path().string());
    const Raster whole = decode(file);
    ASSERT_FALSE(whole.empty());
    const std::vector<Rgb> full = test::all_rgb(whole);
    for (size_t n = 0; n < file.size(); n += 1 + n / 16) {
      Bytes cut(file.begin(), file.begin() + n);
      try {
        Raster img = decode(cut);
        ASSERT_EQ(img.width, whole.width) << n;
        ASSERT_EQ(img.height, whole.height) << n;
        std::vector<Rgb> got = test::all_rgb(img);
        for (size_t i = 0; i < got.size(); ++i) {
          if (got[i] != full[i] && got[i] != K) FAIL() << "cut at " << n << ", pixel " << i;
        }
      } catch (const EInvalidGraphic&) {
      }
    }
  }
  EXPECT_GT(seeds, 0) << "no seed files in tests/fixtures/bmp";
}

}  // namespace
}  // namespace velmora
