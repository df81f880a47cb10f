// The BMP decoder: every depth and header variant against hand-made files, run-length files,
// bit fields, short palettes, cut-off files and a table of damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
    EXPECT_EQ(img.format, c.dib.bits == 32 ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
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
      {"2 bits per pixel", file(dib(40, 2, 2, 2, {}, {})), "bmp: unsupported bit count 2"},
      {"0 bits per pixel", file(dib(40, 2, 2, 0, {}, {})), "bmp: unsupported bit count 0"},
      {"embedded JPEG", file(dib(40, 2, 2, 24, {}, {}, 4)), "bmp: unsupported compression"},
      {"embedded PNG", file(dib(40, 2, 2, 24, {}, {}, 5)), "bmp: unsupported compression"},
      {"unknown compression", file(dib(40, 2, 2, 24, {}, {}, 99)), "bmp: unsupported compression"},
      {"OS/2 Huffman", file(dib(64, 2, 2, 1, {}, {}, 3)), "bmp: unsupported compression"},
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
