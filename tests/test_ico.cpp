// SPDX-License-Identifier: GPL-3.0-or-later
// The ICO and CUR decoder: bitmap entries of every depth with their AND masks, PNG entries,
// cursor hot spots, the current image as a load chooses it, damaged directories and entries,
// and cut-off files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "picture/decoders.h"
#include "tests/dib_builder.h"
#include "picture/errors.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;
using test::Dib;
using test::IcoEntry;
using test::Rgb;

constexpr Rgb K{0, 0, 0}, W{255, 255, 255}, R{255, 0, 0}, G{0, 255, 0}, B{0, 0, 255};

IconSet decode(const Bytes& file, const LoadOptions& options = {}) {
  return decode_ico(ByteView(file.data(), file.size()), options);
}

// The bitmap of an entry of W x H pixels: its stored height counts the AND mask too.
Bytes icon_dib(int32_t w, int32_t h, uint16_t bits, std::vector<Rgb> palette, Bytes colour,
               Bytes mask, uint32_t colors_used = 0, uint32_t compression = 0) {
  Dib d;
  d.width = w;
  d.height = 2 * h;
  d.bits = bits;
  d.palette = std::move(palette);
  d.colors_used = colors_used;
  d.compression = compression;
  d.pixels = std::move(colour);
  test::append(d.pixels, mask);
  return d.bytes();
}

// A uniform entry of SIZE x SIZE at BITS per pixel, nothing masked.
IcoEntry plain_entry(int size, uint16_t bits) {
  const size_t colour_row = (size_t(size) * bits + 31) / 32 * 4;
  const size_t mask_row = (size_t(size) + 31) / 32 * 4;
  std::vector<Rgb> palette(bits <= 8 ? size_t{1} << bits : 0, W);
  IcoEntry e;
  e.data = icon_dib(size, size, bits, palette, Bytes(colour_row * size, 0), Bytes(mask_row * size, 0));
  e.width = uint8_t(size);
  e.height = uint8_t(size);
  return e;
}

std::vector<uint8_t> mask_of(const Raster& img) {
  return std::vector<uint8_t>(img.mask.data(), img.mask.data() + img.mask.size());
}

TEST(Ico, DecodesBitmapEntriesOfEveryDepth) {
  // Every entry is 2 x 2; colour and mask rows are stored bottom first, each padded to 4 bytes.
  const Bytes opaque(8, 0);
  struct Case {
    const char* name;
    Bytes dib;
    uint16_t bits;
    std::vector<Rgb> expected;   // rows top first
    std::vector<uint8_t> mask;   // rows top first; empty: no mask
    std::vector<uint8_t> alpha{};
  } cases[] = {
      {"1 bit", icon_dib(2, 2, 1, {K, W}, {0x40, 0, 0, 0, 0x80, 0, 0, 0},
                         {0x80, 0, 0, 0, 0x40, 0, 0, 0}),
       1, {W, K, K, W}, {0, 1, 1, 0}},
      {"4 bits", icon_dib(2, 2, 4, {K, R, G, B}, {0x12, 0, 0, 0, 0x30, 0, 0, 0}, opaque, 4), 4,
       {B, K, R, G}, {0, 0, 0, 0}},
      {"8 bits, index past a palette of 2",
       icon_dib(2, 2, 8, {R, G}, {0, 1, 0, 0, 1, 9, 0, 0}, {0xc0, 0, 0, 0, 0, 0, 0, 0}, 2), 8,
       {G, K, R, G}, {0, 0, 1, 1}},
      {"16 bits", icon_dib(2, 2, 16, {}, {0x00, 0x7c, 0xe0, 0x03, 0x1f, 0x00, 0, 0}, opaque), 16,
       {B, K, R, G}, {0, 0, 0, 0}},
      {"24 bits", icon_dib(2, 2, 24, {}, {0, 0, 255, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0},
                           {0, 0, 0, 0, 0x40, 0, 0, 0}),
       24, {W, K, R, G}, {0, 1, 0, 0}},
      {"24 bits after an unused colour table",
       icon_dib(2, 2, 24, {G, G}, {0, 0, 255, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0},
                opaque, 2),
       24, {W, K, R, G}, {0, 0, 0, 0}},
      {"24 bits, the file ends before the mask",
       icon_dib(2, 2, 24, {}, {0, 0, 255, 0, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0}, {}), 24,
       {W, K, R, G}, {0, 0, 0, 0}},
      {"32 bits: alpha kept, mask read", icon_dib(2, 2, 32, {},
                                                  {0, 0, 255, 255, 0, 255, 0, 128,  //
                                                   255, 0, 0, 0, 0, 0, 0, 0},
                                                  {0x80, 0, 0, 0, 0, 0, 0, 0}),
       32, {B, K, R, G}, {0, 0, 1, 0}, {0, 0, 255, 128}},
      {"32 bits without a mask", icon_dib(2, 2, 32, {}, Bytes(16, 0), {}), 32, {K, K, K, K}, {},
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IcoEntry entry;
    entry.data = c.dib;
    IconSet set = decode(test::ico_file({entry}));
    ASSERT_EQ(set.size(), 1u);
    const Raster& img = set[0].raster;
    ASSERT_EQ(img.width, 2);
    ASSERT_EQ(img.height, 2);
    EXPECT_EQ(img.bits_per_pixel, c.bits);
    EXPECT_EQ(img.format, c.bits == 32 ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
    EXPECT_EQ(test::all_rgb(img), c.expected);
    EXPECT_EQ(mask_of(img), c.mask);
    EXPECT_EQ(img.transparency.masked, c.bits != 32);
    for (size_t i = 0; i < c.alpha.size(); ++i) EXPECT_EQ(img.pixels.data()[i * 4 + 3], c.alpha[i]);
  }
}

TEST(Ico, TopDownEntryFlipsColourAndMask) {
  Dib d;
  d.width = 1;
  d.height = -4;  // 2 rows of colour, 2 of mask, top first
  d.bits = 24;
  d.pixels = {0, 0, 255, 0, 255, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0};
  IconSet set = decode(test::ico_file({{d.bytes()}}));
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(test::all_rgb(set[0].raster), (std::vector<Rgb>{R, B}));
  EXPECT_EQ(mask_of(set[0].raster), (std::vector<uint8_t>{1, 0}));
}

TEST(Ico, EntriesInFileOrderWithCursorHotSpots) {
  IcoEntry a = plain_entry(16, 4), b = plain_entry(8, 24);
  a.planes_or_x = 5;
  a.bits_or_y = 7;
  b.planes_or_x = 1;
  b.bits_or_y = 32;
  for (uint16_t type : {1, 2}) {
    SCOPED_TRACE(type);
    IconSet set = decode(test::ico_file({a, b}, type));
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[0].raster.width, 16);
    EXPECT_EQ(set[0].raster.bits_per_pixel, 4);
    EXPECT_EQ(set[1].raster.width, 8);
    EXPECT_EQ(set[1].raster.bits_per_pixel, 24);
    // Only a cursor's directory holds hot spots where an icon's holds planes and bit count.
    EXPECT_EQ(set[0].hotspot_x, type == 2 ? 5 : 0);
    EXPECT_EQ(set[0].hotspot_y, type == 2 ? 7 : 0);
    EXPECT_EQ(set[1].hotspot_y, type == 2 ? 32 : 0);
  }
}

// Entries may share their data; an entry whose data runs past the end of the file fails the
// load, since every image of the file is decoded and a cut one would show damaged.
TEST(Ico, EntriesMayOverlapButNotRunPastTheEnd) {
  Bytes dib = plain_entry(4, 8).data;
  Bytes file = test::ico_file({{dib}, {dib}});
  // Point the second entry at the first one's data.
  const size_t second = 6 + 16;
  for (size_t i = 0; i < 4; ++i) file[second + 12 + i] = file[6 + 12 + i];
  IconSet set = decode(file);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(test::all_rgb(set[0].raster), test::all_rgb(set[1].raster));
  EXPECT_EQ(set[1].raster.width, 4);

  // Its size one byte past the end of the file, then far past it.
  const uint32_t offset = uint32_t(file[6 + 12]) | uint32_t(file[6 + 13]) << 8;
  for (uint32_t size : {uint32_t(file.size()) - offset + 1, 0xffffffffu}) {
    SCOPED_TRACE(size);
    Bytes past = file;
    for (size_t i = 0; i < 4; ++i) past[second + 8 + i] = uint8_t(size >> (8 * i));
    const std::string message = test::invalid_graphic_message([&] { decode(past); });
    EXPECT_EQ(message, "ico: entry 1 data past the end of the file");
  }
}

// An entry larger than the 256 x 256 the directory can describe is no icon: the file fails
// before the entry is decoded, for bitmap and PNG entries alike.
TEST(Ico, EntriesLargerThanAnyIconFail) {
  IcoEntry png{test::make_png(test::photo_like(257, 4, 3)), 0, 4};
  EXPECT_EQ(test::invalid_graphic_message([&] { decode(test::ico_file({plain_entry(16, 8), png})); }),
            "ico: entry 1 larger than 256 x 256 pixels");
  IcoEntry tall = plain_entry(4, 8);
  tall.data = icon_dib(4, 300, 8, {W}, Bytes(4 * 300, 0), Bytes(4 * 300, 0));
  EXPECT_EQ(test::invalid_graphic_message([&] { decode(test::ico_file({tall})); }),
            "ico: entry 0 larger than 256 x 256 pixels");
  IcoEntry largest = plain_entry(256, 8);
  EXPECT_EQ(decode(test::ico_file({largest})).at(0).raster.width, 256);
}

TEST(Ico, DamagedFilesFail) {
  IcoEntry good = plain_entry(2, 24);
  Bytes reserved = test::ico_file({good});
  reserved[0] = 1;
  Bytes short_directory = test::ico_file({good, good});
  short_directory.resize(6 + 20);
  Bytes offset_past = test::ico_file({good});
  offset_past[6 + 12 + 2] = 0x10;  // offset 0x100000
  Bytes offset_at_end = test::ico_file({good});
  offset_at_end[6 + 12] = uint8_t(offset_at_end.size());
  offset_at_end[6 + 13] = 0;
  Bytes short_palette = icon_dib(2, 2, 8, std::vector<Rgb>(10, W), {}, {});
  Dib odd_header;
  odd_header.header_size = 20;
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"too short for a header", {0, 0, 1}, "ico: unexpected end of data"},
      {"reserved field not 0", reserved, "ico: reserved header field is not 0"},
      {"type 0", {0, 0, 0, 0, 0, 0}, "ico: type 0 is neither icon nor cursor"},
      {"type 3", {0, 0, 3, 0, 0, 0}, "ico: type 3 is neither icon nor cursor"},
      {"directory past the end", short_directory, "ico: directory past the end of the file"},
      {"huge count, short file", {0, 0, 1, 0, 0xff, 0xff, 0}, "ico: directory past the end"},
      {"entry offset past the end", offset_past, "ico: entry 0 data past the end of the file"},
      {"entry offset at the end", offset_at_end, "ico: entry 0 data past the end of the file"},
      {"bitmap width 0", test::ico_file({{icon_dib(0, 2, 24, {}, {}, {})}}), "ico: width of 0"},
      {"bitmap stored height 0", test::ico_file({{icon_dib(2, 0, 24, {}, {}, {})}}),
       "ico: height of 0"},
      {"bitmap height that halves to 0",
       [] {
         Dib d;
         d.height = 1;
         return test::ico_file({{d.bytes()}});
       }(),
       "ico: entry of height 0"},
      {"run-length entry", test::ico_file({{icon_dib(2, 2, 8, {W}, {0, 1}, {}, 1, 1)}}),
       "ico: compressed bitmap entry"},
      {"palette cut off", test::ico_file({{short_palette}}), "ico: palette shorter than 256 entries"},
      {"unused colour table cut off", test::ico_file({{icon_dib(2, 2, 24, {}, {}, {}, 1000)}}),
       "ico: unexpected end of data"},
      {"unknown header size", test::ico_file({{odd_header.head()}}),
       "ico: unsupported header size 20"},
      {"bitmap header cut off", test::ico_file({{Bytes{40, 0, 0, 0, 1}}}),
       "ico: unexpected end of data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = test::invalid_graphic_message([&] { decode(c.bytes); });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

TEST(Ico, ManyEntriesOfOneBitmapAreLimitedTogether) {
  // 65535 entries all pointing at one 64 x 64 bitmap: each alone is small, together too large.
  IcoEntry one = plain_entry(64, 32);
  Bytes file = test::ico_file({one});
  const size_t data_offset = 6 + 16;
  Bytes big;
  test::put16(big, 0);
  test::put16(big, 1);
  test::put16(big, 0xffff);
  const uint32_t offset = uint32_t(6 + 16 * 0xffff);
  for (int i = 0; i < 0xffff; ++i) {
    big.insert(big.end(), file.begin() + 6, file.begin() + 6 + 12);
    test::put32(big, offset);
  }
  big.insert(big.end(), file.begin() + data_offset, file.end());
  LoadOptions limited;
  limited.max_raster_bytes = size_t{16} << 20;
  EXPECT_THROW(decode(big, limited), EOutOfMemory);
}

// Loading .ico and .cur files: the picture shows the image nearest 32 x 32 (or the size the
// caller asks for), then nearest the screen's depth, then the first in the file.
TEST(Ico, LoadingChoosesTheCurrentImage) {
  struct Case {
    const char* name;
    const char* file_name;
    std::vector<std::pair<int, uint16_t>> entries;  // side, bits per pixel
    int screen_depth;
    size_t current;
    int asked_width = 0;  // LoadOptions' icon size; 0: the system's
    int asked_height = 0;
  } cases[] = {
      {"16, 32, 48", "a.ico", {{16, 8}, {32, 8}, {48, 8}}, 32, 1},
      {"16 and 48 of equal depth: the first", "a.ico", {{16, 8}, {48, 8}}, 32, 0},
      {"48 and 16 of equal depth: the first", "a.ico", {{48, 8}, {16, 8}}, 32, 0},
      {"two 32s, screen depth 32", "a.ico", {{32, 8}, {32, 32}}, 32, 1},
      {"two 32s, screen depth 8", "a.ico", {{32, 32}, {32, 8}, {32, 4}}, 8, 1},
      {"two equal 32s: the first", "a.ico", {{48, 24}, {32, 24}, {32, 24}}, 32, 1},
      {"a cursor", "a.cur", {{16, 1}, {32, 1}, {64, 1}}, 32, 1},
      {"16, 32, 256 asked for 200 x 200", "a.ico", {{16, 8}, {32, 8}, {256, 8}}, 32, 2, 200, 200},
      {"16, 32, 256 asked for 20 x 20", "a.ico", {{256, 8}, {32, 8}, {16, 8}}, 32, 2, 20, 20},
      {"asked for a width only: the height stays 32", "a.ico", {{48, 8}, {32, 8}}, 32, 1, 40, 0},
      {"a cursor asked for 64 x 64", "a.cur", {{16, 1}, {32, 1}, {64, 1}}, 32, 2, 64, 64},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IcoEntry> entries;
    for (auto [side, bits] : c.entries) entries.push_back(plain_entry(side, bits));
    const bool cursor = std::string(c.file_name).ends_with(".cur");
    const std::string path = dir.file(c.file_name);
    test::write_file(path, test::ico_file(entries, cursor ? 2 : 1));
    LoadOptions options;
    options.screen_depth = c.screen_depth;
    options.icon_width = c.asked_width;
    options.icon_height = c.asked_height;
    TPicture picture;
    picture.load_from_file(path, options);
    auto* icon = dynamic_cast<TCustomIcon*>(picture.graphic());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->graphic_class(), cursor ? GraphicClass::kCursorImage : GraphicClass::kIcon);
    ASSERT_EQ(icon->entries.size(), c.entries.size());
    EXPECT_EQ(icon->current, c.current);
    EXPECT_EQ(picture.width(), c.entries[c.current].first);
    EXPECT_EQ(picture.height(), c.entries[c.current].first);
  }
}

TEST(Ico, EmptyOrWrongTypeThroughLoading) {
  test::TempDir dir;
  TPicture picture;
  test::write_file(dir.file("empty.ico"), test::ico_file({}));
  picture.load_from_file(dir.file("empty.ico"));
  ASSERT_NE(picture.graphic(), nullptr);
  EXPECT_EQ(picture.width(), 0);
  EXPECT_EQ(picture.height(), 0);
  test::write_file(dir.file("three.cur"), test::ico_file({plain_entry(16, 8)}, 3));
  EXPECT_THROW(picture.load_from_file(dir.file("three.cur")), EInvalidGraphic);
}

// A PNG entry is read as PNG whatever its directory bytes say: here they give its true size,
// not the 0 that marks a 256-pixel side.
TEST(Ico, PngEntries) {
  test::RawPixels rgba{3, 2, 4, {}};
  for (uint8_t v : {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 255, 1, 2, 3, 4, 5, 6, 7, 8}) {
    rgba.data.push_back(v);
  }
  IcoEntry png{test::make_png(rgba), 3, 2};
  IcoEntry png_zero_size{test::make_png(test::photo_like(4, 4, 3)), 0, 0};
  IconSet set = decode(test::ico_file({plain_entry(16, 8), png, png_zero_size}));
  ASSERT_EQ(set.size(), 3u);
  const Raster& img = set[1].raster;
  ASSERT_EQ(img.width, 3);
  ASSERT_EQ(img.height, 2);
  EXPECT_EQ(img.bits_per_pixel, 32);
  ASSERT_EQ(img.format, PixelFormat::kRgba32);
  EXPECT_EQ(test::rgb_at(img, 0, 0), R);
  EXPECT_EQ(img.pixels.data()[7], 128);
  EXPECT_EQ(set[2].raster.width, 4);
  EXPECT_EQ(set[2].raster.bits_per_pixel, 24);
}

// Every committed seed decodes; cut short anywhere it fails cleanly or decodes the same entries
// with each pixel either as in the whole file or black.
TEST(Ico, SeedsDecodeAndSurviveTruncation) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::fixtures_dir() / "ico")) {
    if (entry.path().extension() != ".ico" && entry.path().extension() != ".cur") continue;
    ++seeds;
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes file = test::read_file(entry.path().string());
    const bool png_entries = entry.path().filename().string().find("png") != std::string::npos;
    const IconSet whole = decode(file);
    ASSERT_FALSE(whole.empty());
    for (size_t n = 0; n < file.size(); n += 1 + n / 16) {
      Bytes cut(file.begin(), file.begin() + n);
      try {
        IconSet set = decode(cut);
        ASSERT_EQ(set.size(), whole.size()) << n;
        for (size_t e = 0; e < set.size(); ++e) {
          ASSERT_EQ(set[e].raster.width, whole[e].raster.width) << n;
          ASSERT_EQ(set[e].raster.height, whole[e].raster.height) << n;
          // A PNG entry's pixels are the PNG decoder's business; here only its size counts.
          if (png_entries) continue;
          std::vector<Rgb> got = test::all_rgb(set[e].raster), full = test::all_rgb(whole[e].raster);
          for (size_t i = 0; i < got.size(); ++i) {
            if (got[i] != full[i] && got[i] != K) FAIL() << "cut at " << n << ", entry " << e;
          }
        }
      } catch (const EInvalidGraphic&) {
      }
    }
  }
  EXPECT_GT(seeds, 0) << "no seed files in tests/fixtures/ico";
}

}  // namespace
}  // namespace velmora
