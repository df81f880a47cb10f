// SPDX-License-Identifier: GPL-3.0-or-later
// decode_png: every colour type and bit depth against pixels computed here from the samples the
// file was written with, transparency chunks, CRC and critical-chunk rules, cut-off files and
// size limits. Files are written with libpng here; chunk-level damage is made by hand.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

// What a test file holds: samples (one per channel, at most 2^depth - 1) for each pixel, and the
// colour type and chunks to write them with.
struct PngSource {
  int width = 0;
  int height = 0;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlace = false;
  std::vector<unsigned> samples;          // width * height * channels, rows top first
  std::vector<png_color> palette;         // colour type 3
  std::vector<uint8_t> trns_alpha;        // colour type 3: alpha per palette index
  bool has_trns_color = false;            // colour types 0 and 2: the transparent value
  png_color_16 trns_color{};
};

int channels_of_type(int color_type) {
  switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette
  }
}

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// Packs the samples at the source's depth (big-endian within bytes and 16-bit samples, as the
// PNG standard, 7.2, lays them out) and writes the file with libpng.
Bytes write_png(const PngSource& s) {
  const int channels = channels_of_type(s.color_type);
  const size_t row_bits = size_t(s.width) * size_t(channels) * size_t(s.bit_depth);
  std::vector<Bytes> rows(size_t(s.height), Bytes((row_bits + 7) / 8, 0));
  for (int y = 0; y < s.height; ++y) {
    Bytes& row = rows[size_t(y)];
    for (int i = 0; i < s.width * channels; ++i) {
      unsigned v = s.samples[size_t(y) * size_t(s.width) * size_t(channels) + size_t(i)];
      if (s.bit_depth == 16) {
        row[size_t(i) * 2] = uint8_t(v >> 8);
        row[size_t(i) * 2 + 1] = uint8_t(v);
      } else if (s.bit_depth == 8) {
        row[size_t(i)] = uint8_t(v);
      } else {
        size_t bit = size_t(i) * size_t(s.bit_depth);
        row[bit / 8] |= uint8_t(v << (8 - s.bit_depth - int(bit % 8)));
      }
    }
  }
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.bit_depth, s.color_type,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
  if (!s.trns_alpha.empty()) {
    png_set_tRNS(png, info, s.trns_alpha.data(), int(s.trns_alpha.size()), nullptr);
  } else if (s.has_trns_color) {
    png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16p>(&s.trns_color));
  }
  std::vector<png_bytep> pointers;
  for (Bytes& r : rows) pointers.push_back(r.data());
  png_set_rows(png, info, pointers.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A deterministic spread of samples over the whole range of DEPTH.
std::vector<unsigned> ramp(size_t count, int depth, unsigned step) {
  const unsigned max = (1u << depth) - 1;
  std::vector<unsigned> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = unsigned((i * step + i / 7) % (max + 1));
  if (count > 0) v[0] = max;  // the top value shows the scaling to 8 bits
  return v;
}

// The 8-bit value a sample of DEPTH bits stands for: gray below 8 bits spreads to the full range,
// 16-bit samples keep their high byte.
uint8_t to8(unsigned v, int depth) {
  if (depth == 16) return uint8_t(v >> 8);
  return uint8_t(v * 255 / ((1u << depth) - 1));
}

// The pixels the decoder must give for S, computed from its samples.
Bytes expected_pixels(const PngSource& s, bool alpha) {
  const int channels = channels_of_type(s.color_type);
  Bytes out;
  for (int i = 0; i < s.width * s.height; ++i) {
    const unsigned* p = &s.samples[size_t(i) * size_t(channels)];
    uint8_t rgba[4] = {0, 0, 0, 255};
    bool transparent = false;
    switch (s.color_type) {
      case PNG_COLOR_TYPE_PALETTE: {
        const png_color& c = s.palette[p[0]];
        rgba[0] = c.red, rgba[1] = c.green, rgba[2] = c.blue;
        if (p[0] < s.trns_alpha.size()) rgba[3] = s.trns_alpha[p[0]];
        break;
      }
      case PNG_COLOR_TYPE_GRAY:
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        rgba[0] = rgba[1] = rgba[2] = to8(p[0], s.bit_depth);
        if (channels == 2) rgba[3] = to8(p[1], s.bit_depth);
        transparent = s.has_trns_color && p[0] == s.trns_color.gray;
        break;
      default:
        for (int c = 0; c < channels; ++c) rgba[c] = to8(p[c], s.bit_depth);
        transparent = s.has_trns_color && p[0] == s.trns_color.red &&
                      p[1] == s.trns_color.green && p[2] == s.trns_color.blue;
    }
    if (transparent) rgba[3] = 0;
    out.insert(out.end(), rgba, rgba + (alpha ? 4 : 3));
  }
  return out;
}

Bytes pixels_of(const Raster& img) { return Bytes(img.pixels.data(), img.pixels.data() + img.pixels.size()); }

PngSource source(int color_type, int depth, int width = 13, int height = 9) {
  PngSource s;
  s.width = width;
  s.height = height;
  s.color_type = color_type;
  s.bit_depth = depth;
  const size_t count = size_t(width) * size_t(height) * size_t(channels_of_type(color_type));
  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    const int entries = 1 << depth;
    for (int i = 0; i < entries; ++i) {
      s.palette.push_back({uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5 + 3)});
    }
    s.samples = ramp(count, depth, 3);
  } else {
    s.samples = ramp(count, depth, depth == 16 ? 4099 : 5);
  }
  return s;
}

struct DepthCase {
  int color_type;
  int depth;
  int declared_bits;  // bit depth x channels, as bits_per_pixel reports it
  bool alpha;
};

class PngColourTypes : public ::testing::TestWithParam<DepthCase> {};

// Every colour type at every depth the PNG standard, 11.2.2, allows, plain and interlaced.
TEST_P(PngColourTypes, DecodesToEightBitRgbOrRgba) {
  const DepthCase& c = GetParam();
  for (bool interlace : {false, true}) {
    SCOPED_TRACE(interlace ? "interlaced" : "plain");
    PngSource s = source(c.color_type, c.depth);
    s.interlace = interlace;
    Raster img = decode_png(write_png(s), LoadOptions{});
    EXPECT_EQ(img.width, s.width);
    EXPECT_EQ(img.height, s.height);
    EXPECT_EQ(img.format, c.alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
    EXPECT_EQ(img.bits_per_pixel, c.declared_bits);
    EXPECT_EQ(pixels_of(img), expected_pixels(s, c.alpha));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllDepths, PngColourTypes,
    ::testing::Values(DepthCase{PNG_COLOR_TYPE_GRAY, 1, 1, false},
                      DepthCase{PNG_COLOR_TYPE_GRAY, 2, 2, false},
                      DepthCase{PNG_COLOR_TYPE_GRAY, 4, 4, false},
                      DepthCase{PNG_COLOR_TYPE_GRAY, 8, 8, false},
                      DepthCase{PNG_COLOR_TYPE_GRAY, 16, 16, false},
                      DepthCase{PNG_COLOR_TYPE_RGB, 8, 24, false},
                      DepthCase{PNG_COLOR_TYPE_RGB, 16, 48, false},
                      DepthCase{PNG_COLOR_TYPE_PALETTE, 1, 1, false},
                      DepthCase{PNG_COLOR_TYPE_PALETTE, 2, 2, false},
                      DepthCase{PNG_COLOR_TYPE_PALETTE, 4, 4, false},
                      DepthCase{PNG_COLOR_TYPE_PALETTE, 8, 8, false},
                      DepthCase{PNG_COLOR_TYPE_GRAY_ALPHA, 8, 16, true},
                      DepthCase{PNG_COLOR_TYPE_GRAY_ALPHA, 16, 32, true},
                      DepthCase{PNG_COLOR_TYPE_RGB_ALPHA, 8, 32, true},
                      DepthCase{PNG_COLOR_TYPE_RGB_ALPHA, 16, 64, true}));

// A transparency chunk turns each colour type into RGBA: a palette's alphas (a chunk shorter
// than the palette leaves the other entries opaque), or the one transparent gray or colour,
// compared before 16-bit samples are cut to 8 (a neighbour that differs only in the low byte
// stays opaque).
TEST(Png, TransparencyChunkGivesAlpha) {
  PngSource palette = source(PNG_COLOR_TYPE_PALETTE, 4);
  palette.trns_alpha = {0, 128, 255, 7};

  PngSource gray = source(PNG_COLOR_TYPE_GRAY, 8);
  gray.has_trns_color = true;
  gray.trns_color.gray = png_uint_16(gray.samples[5]);

  PngSource gray16 = source(PNG_COLOR_TYPE_GRAY, 16, 4, 1);
  gray16.samples = {0x1234, 0x1235, 0x1234, 0xffff};
  gray16.has_trns_color = true;
  gray16.trns_color.gray = 0x1234;

  PngSource rgb = source(PNG_COLOR_TYPE_RGB, 8);
  rgb.has_trns_color = true;
  rgb.trns_color.red = png_uint_16(rgb.samples[9]);
  rgb.trns_color.green = png_uint_16(rgb.samples[10]);
  rgb.trns_color.blue = png_uint_16(rgb.samples[11]);

  for (const PngSource* s : {&palette, &gray, &gray16, &rgb}) {
    SCOPED_TRACE("colour type " + std::to_string(s->color_type) + ", depth " +
                 std::to_string(s->bit_depth));
    Raster img = decode_png(write_png(*s), LoadOptions{});
    EXPECT_EQ(img.format, PixelFormat::kRgba32);
    Bytes want = expected_pixels(*s, true);
    EXPECT_EQ(pixels_of(img), want);
    // The chunk did make some pixel transparent, so the comparison above tested something.
    bool any_transparent = false;
    for (size_t i = 3; i < want.size(); i += 4) any_transparent |= want[i] == 0;
    EXPECT_TRUE(any_transparent);
  }
}

// --- chunk-level damage ------------------------------------------------------------------------

constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t kSignatureSize = sizeof kSignature;

struct Chunk {
  std::string type;
  Bytes data;
};

Bytes chunk_bytes(const std::string& type, const Bytes& data) {
  Bytes out;
  const uint32_t length = uint32_t(data.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(length >> shift));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));  // (a null buffer resets it)
  for (int shift : {24, 16, 8, 0}) out.push_back(uint8_t(crc >> shift));
  return out;
}

// The file's chunks, in order.
std::vector<Chunk> chunks_of(const Bytes& file) {
  std::vector<Chunk> chunks;
  size_t pos = kSignatureSize;
  while (pos + 12 <= file.size()) {
    const size_t length = size_t(file[pos]) << 24 | size_t(file[pos + 1]) << 16 |
                          size_t(file[pos + 2]) << 8 | file[pos + 3];
    Chunk c;
    c.type.assign(file.begin() + long(pos + 4), file.begin() + long(pos + 8));
    c.data.assign(file.begin() + long(pos + 8), file.begin() + long(pos + 8 + length));
    chunks.push_back(c);
    pos += 12 + length;
  }
  return chunks;
}

Bytes file_of(const std::vector<Chunk>& chunks) {
  Bytes out(kSignature, kSignature + kSignatureSize);
  for (const Chunk& c : chunks) {
    Bytes b = chunk_bytes(c.type, c.data);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// The small RGB test file with CHUNK inserted before the chunk of type BEFORE.
Bytes with_chunk(const Bytes& base, const Chunk& chunk, const std::string& before) {
  std::vector<Chunk> chunks = chunks_of(base);
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].type == before) {
      chunks.insert(chunks.begin() + long(i), chunk);
      break;
    }
  }
  return file_of(chunks);
}

// The offset of the CRC of the first chunk of TYPE.
size_t crc_offset(const Bytes& file, const std::string& type) {
  size_t pos = kSignatureSize;
  while (pos + 12 <= file.size()) {
    const size_t length = size_t(file[pos]) << 24 | size_t(file[pos + 1]) << 16 |
                          size_t(file[pos + 2]) << 8 | file[pos + 3];
    if (std::string(file.begin() + long(pos + 4), file.begin() + long(pos + 8)) == type) {
      return pos + 8 + length;
    }
    pos += 12 + length;
  }
  ADD_FAILURE() << "no chunk " << type;
  return 0;
}

Bytes small_rgb() { return write_png(source(PNG_COLOR_TYPE_RGB, 8, 6, 4)); }

void expect_invalid(const Bytes& file, const std::string& why) {
  SCOPED_TRACE(why);
  const std::string message =
      test::invalid_graphic_message([&] { (void)decode_png(file, LoadOptions{}); });
  EXPECT_EQ(message.rfind("png: ", 0), 0u) << message;
}

// A CRC that does not match fails the load in critical and ancillary chunks alike, before and
// after the image data.
TEST(Png, CrcMismatchInAnyChunkFails) {
  const Chunk text{"tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}};
  const Chunk time{"tIME", {0x07, 0xea, 12, 15, 20, 0, 0}};
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"IHDR", small_rgb()},
      {"IDAT", small_rgb()},
      {"IEND", small_rgb()},
      {"tEXt", with_chunk(small_rgb(), text, "IDAT")},  // ancillary, before the image data
      {"tIME", with_chunk(small_rgb(), time, "IEND")},  // ancillary, after it
  };
  for (const auto& [type, good] : files) {
    ASSERT_NO_THROW(decode_png(good, LoadOptions{})) << type;
    Bytes bad = good;
    bad[crc_offset(bad, type) + 3] ^= 0x01;
    expect_invalid(bad, "CRC of " + type);
  }
}

// An unknown chunk fails only when it is critical (upper-case first letter), wherever it
// stands: before the image data or after it.
TEST(Png, UnknownCriticalChunkFailsUnknownAncillaryIsSkipped) {
  const Bytes base = small_rgb();
  for (const char* before : {"IDAT", "IEND"}) {
    SCOPED_TRACE(before);
    Raster img = decode_png(with_chunk(base, {"quUx", {1, 2, 3}}, before), LoadOptions{});
    EXPECT_EQ(pixels_of(img), pixels_of(decode_png(base, LoadOptions{})));
    expect_invalid(with_chunk(base, {"QUUX", {1, 2, 3}}, before), "critical QUUX");
  }
  const std::string after = test::invalid_graphic_message(
      [&] { (void)decode_png(with_chunk(base, {"QUUX", {1, 2, 3}}, "IEND"), LoadOptions{}); });
  EXPECT_EQ(after, "png: unknown critical chunk QUUX after the image data");
}

// A file cut anywhere fails cleanly: inside the signature, the header, the image data, or just
// before the end chunk. So does a file that is no PNG at all.
TEST(Png, CutOffOrForeignFilesFail) {
  const Bytes full = write_png(source(PNG_COLOR_TYPE_RGB_ALPHA, 8, 40, 30));
  const size_t idat = crc_offset(full, "IDAT");
  for (size_t cut : {size_t{0}, size_t{5}, size_t{20}, idat - 100, idat - 1, idat + 2,
                     full.size() - 1}) {
    expect_invalid(Bytes(full.begin(), full.begin() + long(cut)), "cut at " + std::to_string(cut));
  }
  expect_invalid(test::make_jpeg(test::photo_like(8, 8)), "a JPEG file");
  Bytes not_png(100, 0x89);
  expect_invalid(not_png, "no signature");
}

// The header's declared size is checked against the raster limit before any pixel memory is
// taken, up to the largest side the PNG standard allows.
TEST(Png, RasterLimit) {
  const Bytes rgba = write_png(source(PNG_COLOR_TYPE_RGB_ALPHA, 8, 50, 20));
  LoadOptions exact;
  exact.max_raster_bytes = 50 * 20 * 4;
  EXPECT_NO_THROW(decode_png(rgba, exact));
  LoadOptions short_by_one = exact;
  short_by_one.max_raster_bytes -= 1;
  EXPECT_THROW(decode_png(rgba, short_by_one), EOutOfMemory);

  // A header declaring 2^31 - 1 by 2^31 - 1 pixels with a few bytes of data.
  std::vector<Chunk> chunks = chunks_of(small_rgb());
  Bytes& ihdr = chunks[0].data;
  for (int i : {0, 4}) ihdr[size_t(i)] = 0x7f, ihdr[size_t(i) + 1] = ihdr[size_t(i) + 2] = ihdr[size_t(i) + 3] = 0xff;
  EXPECT_THROW(decode_png(file_of(chunks), LoadOptions{}), EOutOfMemory);
  // A single long row that does not fit either.
  ihdr[4] = ihdr[5] = ihdr[6] = 0, ihdr[7] = 1;
  EXPECT_THROW(decode_png(file_of(chunks), exact), EOutOfMemory);
}

// The seed files in tests/fixtures/png decode (they also seed the fuzzer).
TEST(Png, SeedFilesDecode) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::fixtures_dir() / "png")) {
    if (entry.path().extension() != ".png") continue;
    SCOPED_TRACE(entry.path().string());
    Raster img = decode_png(test::read_file(entry.path().string()), LoadOptions{});
    EXPECT_FALSE(img.empty());
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace velmora
