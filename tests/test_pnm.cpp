// SPDX-License-Identifier: GPL-3.0-or-later
// The Netpbm decoder: the six subtypes, maxval scaling, comments, and files that must fail.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Raster decode(const std::string& file, const LoadOptions& options = {}) {
  Bytes b = bytes_of(file);
  return decode_pnm(ByteView(b.data(), b.size()), options);
}

Bytes pixels_of(const Raster& img) { return Bytes(img.pixels.data(), img.pixels.data() + img.pixels.size()); }

// Gray samples as the RGB bytes the decoder gives them.
Bytes gray(std::initializer_list<uint8_t> values) {
  Bytes out;
  for (uint8_t v : values) out.insert(out.end(), {v, v, v});
  return out;
}

TEST(Pnm, DecodesEverySubtype) {
  struct Case {
    const char* name;
    std::string file;
    int32_t width, height;
    int bits_per_pixel;
    Bytes rgb;
  } cases[] = {
      // Plain bitmap digits need no blank between them; 1 is black.
      {"P1", "P1\n# a comment\n3 2\n1 0 1\n010\n", 3, 2, 1, gray({0, 255, 0, 255, 0, 255})},
      // Rows of a raw bitmap are padded to a byte; the padding bits are set and must be ignored.
      {"P4 padded rows", std::string("P4 10 2\n") + "\x80\x7f\x55\x40", 10, 2, 1,
       gray({0, 255, 255, 255, 255, 255, 255, 255, 255, 0,  //
             255, 0, 255, 0, 255, 0, 255, 0, 255, 0})},
      // (value * 255 + maxval / 2) / maxval: 7 of 15 rounds to 119.
      {"P2 maxval 15", "P2 3 1 15\n0 7\n# comment inside the data\n15\n", 3, 1, 8, gray({0, 119, 255})},
      {"P2 maxval 1", "P2 2 1 1 0 1", 2, 1, 8, gray({0, 255})},
      {"P5", std::string("P5\t2 1\r255\n") + std::string("\x00\xc8", 2), 2, 1, 8, gray({0, 200})},
      // 16-bit samples are big-endian: 0x00FF is almost black, 0x8000 mid-gray.
      {"P5 16-bit", std::string("P5 3 1 65535\n") + std::string("\x00\xff\x80\x00\xff\xff", 6), 3, 1, 16,
       gray({1, 128, 255})},
      {"P3", "P3 2 1 255\n255 0 0  0 128 255\n", 2, 1, 24, {255, 0, 0, 0, 128, 255}},
      {"P6 16-bit", std::string("P6 1 1 1000\n") + std::string("\x03\xe8\x01\xf4\x00\x00", 6), 1, 1, 48,
       {255, 128, 0}},
      // A comment may end the header of a raw form; its line end is the one blank before the data.
      {"P6 comment before data", std::string("P6 1 1 255# c\n") + "\x01\x02\x03", 1, 1, 24, {1, 2, 3}},
      // Only the first image of a file counts.
      {"P6 two images", std::string("P6 1 1 255\n") + "\x0a\x0b\x0c" + "P6 2 2 255\n", 1, 1, 24,
       {10, 11, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster img = decode(c.file);
    EXPECT_EQ(img.width, c.width);
    EXPECT_EQ(img.height, c.height);
    EXPECT_EQ(img.format, PixelFormat::kRgb24);
    EXPECT_EQ(img.bits_per_pixel, c.bits_per_pixel);
    EXPECT_EQ(pixels_of(img), c.rgb);
    EXPECT_TRUE(img.mask.empty());
  }
}

TEST(Pnm, ScalesEveryMaxvalWithRounding) {
  // Raw and plain forms must agree with the rounding rule for every sample of a few maxvals.
  for (uint32_t maxval : {2u, 100u, 254u, 256u, 4095u}) {
    SCOPED_TRACE(maxval);
    std::string plain = "P2 " + std::to_string(maxval + 1) + " 1 " + std::to_string(maxval) + "\n";
    std::string raw = "P5 " + std::to_string(maxval + 1) + " 1 " + std::to_string(maxval) + "\n";
    Bytes expected;
    for (uint32_t v = 0; v <= maxval; ++v) {
      plain += std::to_string(v) + " ";
      if (maxval > 255) raw.push_back(char(v >> 8));
      raw.push_back(char(v & 0xff));
      expected.push_back(uint8_t((v * 255 + maxval / 2) / maxval));
    }
    Bytes want;
    for (uint8_t e : expected) want.insert(want.end(), {e, e, e});
    EXPECT_EQ(pixels_of(decode(plain)), want);
    EXPECT_EQ(pixels_of(decode(raw)), want);
  }
}

TEST(Pnm, BadFilesFail) {
  struct Case {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"empty header", "P6", "pnm: unexpected end of data"},
      {"other magic", "P7 1 1 255\n", "pnm: not a Netpbm file"},
      {"no magic", "GIF89a", "pnm: not a Netpbm file"},
      {"magic runs into the width", "P61 1 255\n\x00\x00\x00", "pnm: not a Netpbm file"},
      {"width 0", "P5 0 1 255\n", "pnm: width or height of 0"},
      {"height 0", "P1 1 0\n", "pnm: width or height of 0"},
      {"width past 32 bits", "P5 2147483648 1 255\n", "pnm: width too large"},
      {"maxval 0", "P5 1 1 0\n\x00", "pnm: maxval of 0"},
      {"maxval 65536", "P5 1 1 65536\n\x00\x00", "pnm: maxval too large"},
      {"letters in a size", "P5 3x4 255\n", "pnm: bad width"},
      {"negative size", "P5 -1 1 255\n", "pnm: bad width"},
      {"no blank after maxval", "P5 1 1 255\x01", "pnm: bad maxval"},
      // A tiny file that declares a huge picture fails before any raster is allocated.
      {"huge size, no data", "P6 30000 30000 255\n", "pnm: unexpected end of data"},
      {"raw short by a byte", std::string("P5 2 2 255\n") + "\x01\x02\x03", "pnm: unexpected end of data"},
      {"raw 16-bit short", std::string("P6 1 1 300\n") + std::string("\x00\x01\x00\x01\x00", 5),
       "pnm: unexpected end of data"},
      {"raw bitmap short", std::string("P4 9 2\n") + "\xff\xff\xff", "pnm: unexpected end of data"},
      {"plain short", "P3 1 1 255\n1 2", "pnm: unexpected end of data"},
      {"plain short, padded with blanks", "P2 2 1 255\n1       ", "pnm: unexpected end of data"},
      {"plain sample above maxval", "P2 1 1 10\n11\n", "pnm: sample above maxval"},
      {"raw sample above maxval", std::string("P5 1 1 10\n") + "\x0b", "pnm: sample above maxval"},
      {"raw 16-bit sample above maxval", std::string("P5 1 1 1000\n") + "\x03\xe9", "pnm: sample above maxval"},
      {"plain bitmap digit 2", "P1 2 1\n0 2\n", "pnm: bad bitmap digit"},
      {"plain sample not a number", "P2 2 1 255\n1 x\n", "pnm: bad sample"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::invalid_graphic_message([&] { decode(c.file); }), c.message);
  }
}

TEST(Pnm, RasterLimitIsAnOutOfMemoryFailure) {
  LoadOptions small;
  small.max_raster_bytes = 11;  // a 2 x 2 picture needs 12
  EXPECT_THROW(decode(std::string("P5 2 2 255\n") + "\x01\x02\x03\x04", small), EOutOfMemory);
}

TEST(Pnm, RawFileCutShortFailsAtEveryLength) {
  std::string p6 = "P6 3 2 255\n";
  for (int i = 0; i < 18; ++i) p6.push_back(char(i * 13));
  std::string p4("P4 9 2\n\xff\x80\x00\x80", 11);
  for (const std::string& file : {p6, p4}) {
    ASSERT_NO_THROW(decode(file));
    for (size_t n = 0; n < file.size(); ++n) {
      EXPECT_THROW(decode(file.substr(0, n)), EInvalidGraphic) << file.substr(0, 2) << " cut to " << n;
    }
  }
}

TEST(Pnm, LoadsThroughThePictureByEveryExtension) {
  test::TempDir dir;
  for (const char* name : {"a.pbm", "b.PGM", "c.ppm"}) {
    test::write_file(dir.file(name), bytes_of(std::string("P6 2 1 255\n") + "\x01\x02\x03\x04\x05\x06"));
    TPicture picture;
    picture.load_from_file(dir.file(name));
    ASSERT_NE(picture.graphic(), nullptr) << name;
    EXPECT_EQ(picture.graphic()->graphic_class(), GraphicClass::kPortableAnyMapGraphic) << name;
    EXPECT_EQ(picture.width(), 2) << name;
  }
}

TEST(Pnm, SeedFixturesDecode) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::fixtures_dir() / "pnm")) {
    if (entry.path().filename().string().starts_with(".")) continue;
    Bytes b = test::read_file(entry.path().string());
    EXPECT_NO_THROW(decode_pnm(ByteView(b.data(), b.size()), {})) << entry.path();
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace velmora
