// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG image data decoded whole (png_chunks.cpp) against libpng decoding the same file row by
// row with the transformations the PNG decoder asks of it: the kinds of file a conformance suite
// holds (every colour type and depth, plain and interlaced, odd sizes whose interlace passes are
// empty, each row filter, palettes and transparency, image data split over many chunks, chunks
// after the image data), each taken by the whole-stream path and equal byte for byte; and the
// files that path leaves to libpng, which decode_png still answers as libpng does.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/png_chunks.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

struct Kind {
  int color_type;
  int depth;
};
constexpr Kind kKinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

int channels_of(int color_type) {
  return color_type == 2 ? 3 : color_type == 4 ? 2 : color_type == 6 ? 4 : 1;
}

struct PngLayout {
  Kind kind{2, 8};
  int width = 13;
  int height = 9;
  bool interlace = false;
  int filters = PNG_ALL_FILTERS;
  size_t idat_size = 8192;  // libpng's compression buffer: the size of each IDAT chunk
  int palette_entries = -1;  // fewer than the indexes used leaves some indexes past the end
  bool trns = false;
  unsigned seed = 1;
};

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void flush_nothing(png_structp) {}

Bytes write_rows(const PngLayout& s, std::vector<Bytes>& rows);

// A file of layout S written by libpng: noisy samples over the whole range with runs, so that the
// adaptive filter choice varies from row to row.
Bytes write_file(const PngLayout& s) {
  const int channels = channels_of(s.kind.color_type);
  const unsigned max = (1u << s.kind.depth) - 1;
  const size_t row_bits = size_t(s.width) * size_t(channels) * size_t(s.kind.depth);
  std::vector<Bytes> rows(size_t(s.height), Bytes((row_bits + 7) / 8, 0));
  unsigned state = s.seed * 2654435761u + 7;
  for (int y = 0; y < s.height; ++y) {
    for (int i = 0; i < s.width * channels; ++i) {
      state = state * 1103515245u + 12345u;
      const unsigned v = (i % 5 == 0) ? unsigned(y * 3 + i) % (max + 1) : (state >> 8) % (max + 1);
      Bytes& row = rows[size_t(y)];
      if (s.kind.depth == 16) {
        row[size_t(i) * 2] = uint8_t(v >> 8);
        row[size_t(i) * 2 + 1] = uint8_t(v);
      } else if (s.kind.depth == 8) {
        row[size_t(i)] = uint8_t(v);
      } else {
        const size_t bit = size_t(i) * size_t(s.kind.depth);
        row[bit / 8] |= uint8_t(v << (8 - s.kind.depth - int(bit % 8)));
      }
    }
  }
  return write_rows(s, rows);
}

Bytes write_rows(const PngLayout& s, std::vector<Bytes>& rows) {
  const int channels = channels_of(s.kind.color_type);
  const unsigned max = (1u << s.kind.depth) - 1;
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_benign_errors(png, 1);  // a palette shorter than the indexes used is written
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.kind.depth,
               s.kind.color_type, s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, s.filters);
  png_set_compression_buffer_size(png, s.idat_size);
  std::vector<png_color> palette;
  if (s.kind.color_type == 3) {
    const int entries = s.palette_entries > 0 ? s.palette_entries : int(max) + 1;
    for (int i = 0; i < entries; ++i) {
      palette.push_back({uint8_t(i * 37 + 1), uint8_t(255 - i * 11), uint8_t(i * 5 + 3)});
    }
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
  }
  std::vector<uint8_t> alphas;
  png_color_16 colour{};
  if (s.trns && s.kind.color_type == 3) {
    for (unsigned i = 0; i < (max + 1) / 2 + 1 && i < 256; ++i) alphas.push_back(uint8_t(i * 29));
    png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
  } else if (s.trns) {
    // The value of the first sample of the first row (i = 0 is on the ramp: y * 3), so that
    // some pixels are transparent.
    colour.gray = colour.red = 0;
    colour.green = png_uint_16(channels > 1 ? rows[0][s.kind.depth == 16 ? 2 : 1] : 0);
    if (s.kind.depth == 16 && channels > 1) colour.green = png_uint_16(rows[0][2] << 8 | rows[0][3]);
    colour.blue = png_uint_16(s.kind.depth == 16 && channels > 1 ? rows[0][4] << 8 | rows[0][5]
                                                                  : channels > 1 ? rows[0][2] : 0);
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  std::vector<png_bytep> pointers;
  for (Bytes& r : rows) pointers.push_back(r.data());
  png_set_rows(png, info, pointers.data());
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Reader {
  const Bytes* file;
  size_t pos;
};

// libpng alone, as the PNG decoder sets it up: CRC errors fatal in every chunk, 8-bit RGB(A)
// out. Empty when libpng fails.
std::optional<Bytes> libpng_pixels(const Bytes& file) {
  Reader reader{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes* pixels = new Bytes;
  std::vector<png_bytep>* rows = new std::vector<png_bytep>;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete pixels;
    delete rows;
    return std::nullopt;
  }
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    if (n > r->file->size() - r->pos) png_error(p, "short");
    std::memcpy(data, r->file->data() + r->pos, n);
    r->pos += n;
  });
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  pixels->assign(stride * h, 0);
  rows->resize(h);
  for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = pixels->data() + y * stride;
  png_read_image(png, rows->data());
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  Bytes result = std::move(*pixels);
  delete pixels;
  delete rows;
  return result;
}

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The header fields of FILE read from its chunks here, and the offset of its first IDAT.
struct Parsed {
  PngImageHeader header;
  size_t idat = 0;
  Bytes palette, alpha;
};

Parsed parse(const Bytes& file) {
  Parsed p;
  size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const uint32_t length = be32(&file[pos]);
    const uint8_t* type = &file[pos + 4];
    const uint8_t* d = &file[pos + 8];
    if (!std::memcmp(type, "IHDR", 4)) {
      p.header.width = be32(d);
      p.header.height = be32(d + 4);
      p.header.bit_depth = d[8];
      p.header.color_type = d[9];
      p.header.interlaced = d[12] != 0;
    } else if (!std::memcmp(type, "PLTE", 4)) {
      p.palette.assign(d, d + length);
    } else if (!std::memcmp(type, "tRNS", 4)) {
      p.header.has_trns = true;
      p.alpha.assign(d, d + length);
      auto at = [&](size_t i) { return uint16_t(d[i] << 8 | d[i + 1]); };
      if (p.header.color_type == 0) p.header.trns_gray = at(0);
      if (p.header.color_type == 2) {
        p.header.trns_red = at(0), p.header.trns_green = at(2), p.header.trns_blue = at(4);
      }
    } else if (!std::memcmp(type, "IDAT", 4)) {
      p.idat = pos;
      break;
    }
    pos += 12 + length;
  }
  if (!p.palette.empty()) {
    p.header.palette = p.palette.data();
    p.header.palette_entries = int(p.palette.size() / 3);
  }
  if (p.header.color_type == 3 && !p.alpha.empty()) {
    p.header.trns_alpha = p.alpha.data();
    p.header.trns_entries = int(p.alpha.size());
  }
  return p;
}

// A chunk of TYPE holding DATA, with its CRC.
Bytes chunk(const char* type, const Bytes& data) {
  Bytes c;
  for (int shift : {24, 16, 8, 0}) c.push_back(uint8_t(data.size() >> shift));
  for (int i = 0; i < 4; ++i) c.push_back(uint8_t(type[i]));
  for (uint8_t b : data) c.push_back(b);
  const uLong crc = crc32(crc32(0, nullptr, 0), c.data() + 4, uInt(data.size() + 4));
  for (int shift : {24, 16, 8, 0}) c.push_back(uint8_t(crc >> shift));
  return c;
}

// Whether the whole-stream path takes FILE, and its pixels.
std::optional<Bytes> whole_stream_pixels(const Bytes& file) {
  Parsed p = parse(file);
  Raster out;
  if (!decode_png_image_data(file, p.idat, p.header, LoadOptions{}, "png", out)) return std::nullopt;
  return Bytes(out.pixels.data(), out.pixels.data() + out.pixels.size());
}

Bytes decoded(const Bytes& file) {
  Raster img = decode_png(file, LoadOptions{});
  return Bytes(img.pixels.data(), img.pixels.data() + img.pixels.size());
}

std::string name_of(const PngLayout& s) {
  return "type " + std::to_string(s.kind.color_type) + " depth " + std::to_string(s.kind.depth) +
         " " + std::to_string(s.width) + "x" + std::to_string(s.height) +
         (s.interlace ? " interlaced" : "") + " filters " + std::to_string(s.filters) +
         (s.trns ? " tRNS" : "");
}

// Every kind of file, plain and interlaced, at sizes from one pixel to sizes whose later
// interlace passes are empty or narrow, with each row filter alone and all of them: taken whole
// and equal to libpng's pixels.
TEST(PngWholeStream, EveryKindEqualsLibpng) {
  const int filter_sets[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                             PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  const int sizes[][2] = {{1, 1}, {2, 3}, {5, 1}, {13, 9}, {33, 17}, {40, 7}};
  int checked = 0;
  for (const Kind& kind : kKinds) {
    for (bool interlace : {false, true}) {
      for (int filters : filter_sets) {
        for (const auto& size : sizes) {
          for (bool trns : {false, true}) {
            if (trns && (kind.color_type & 4)) continue;  // no tRNS beside an alpha channel
            PngLayout s;
            s.kind = kind;
            s.width = size[0];
            s.height = size[1];
            s.interlace = interlace;
            s.filters = filters;
            s.trns = trns;
            s.seed = unsigned(checked);
            const Bytes file = write_file(s);
            SCOPED_TRACE(name_of(s));
            const std::optional<Bytes> want = libpng_pixels(file);
            ASSERT_TRUE(want);
            const std::optional<Bytes> got = whole_stream_pixels(file);
            ASSERT_TRUE(got) << "left to libpng";
            ASSERT_EQ(*got, *want);
            ASSERT_EQ(decoded(file), *want);
            ++checked;
          }
        }
      }
    }
  }
}

// Image data in many small IDAT chunks, a palette shorter than the indexes the rows use (libpng
// gives black, opaque, past its end), a tRNS chunk shorter than the palette, and text and time
// chunks after the image data.
TEST(PngWholeStream, SplitDataShortPaletteChunksAfterImage) {
  PngLayout split;
  split.kind = {6, 8};
  split.width = 120;
  split.height = 40;
  split.idat_size = 97;
  PngLayout short_palette;
  short_palette.kind = {3, 8};
  short_palette.palette_entries = 100;
  short_palette.width = 50;
  PngLayout short_trns = short_palette;
  short_trns.kind = {3, 4};
  short_trns.trns = true;
  short_trns.palette_entries = -1;
  for (const PngLayout& s : {split, short_palette, short_trns}) {
    SCOPED_TRACE(name_of(s));
    const Bytes file = write_file(s);
    const std::optional<Bytes> want = libpng_pixels(file);
    ASSERT_TRUE(want);
    ASSERT_TRUE(whole_stream_pixels(file));
    EXPECT_EQ(*whole_stream_pixels(file), *want);
  }

  // Chunks after the image data that the picture does not use: a time, a comment, an unknown
  // ancillary chunk.
  Bytes file = write_file(split);
  const size_t iend = file.size() - 12;
  Bytes after(file.begin(), file.begin() + long(iend));
  for (const Bytes& c : {chunk("tIME", {0x07, 0xea, 12, 17, 18, 0, 0}),
                         chunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}),
                         chunk("quUx", {1, 2, 3})}) {
    after.insert(after.end(), c.begin(), c.end());
  }
  after.insert(after.end(), file.begin() + long(iend), file.end());
  ASSERT_TRUE(whole_stream_pixels(after));
  EXPECT_EQ(*whole_stream_pixels(after), *libpng_pixels(file));

  // An eXIf or an XMP packet after the image data goes into the metadata: libpng reads those.
  for (const Bytes& c : {chunk("eXIf", {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0}),
                         chunk("iTXt", [] {
                           const char text[] = "XML:com.adobe.xmp\0\0\0\0\0<x/>";
                           return Bytes(text, text + sizeof text - 1);
                         }())}) {
    Bytes with(file.begin(), file.begin() + long(iend));
    with.insert(with.end(), c.begin(), c.end());
    with.insert(with.end(), file.begin() + long(iend), file.end());
    EXPECT_FALSE(whole_stream_pixels(with));
    Raster img = decode_png(with, LoadOptions{});
    EXPECT_FALSE(img.metadata.exif.empty() && img.metadata.xmp.empty());
  }
}

// Damage the whole-stream path does not judge itself: a filter type past 4, a stream cut short,
// a wrong Adler-32, bytes after the stream, a stream holding too few rows. It leaves each file to
// libpng, and decode_png fails where libpng fails and gives libpng's pixels where it does not.
TEST(PngWholeStream, DamagedImageDataAnsweredAsLibpngDoes) {
  PngLayout s;
  s.kind = {2, 8};
  s.width = 30;
  s.height = 20;
  s.filters = PNG_FILTER_NONE;
  const Bytes good = write_file(s);
  const Parsed p = parse(good);
  const size_t idat = p.idat;
  const uint32_t length = be32(&good[idat]);
  // The zlib stream, inflated and made again with one change.
  Bytes z(good.begin() + long(idat) + 8, good.begin() + long(idat) + 8 + length);
  Bytes raw(size_t(s.height) * (size_t(s.width) * 3 + 1));
  uLongf raw_size = uLongf(raw.size());
  ASSERT_EQ(uncompress(raw.data(), &raw_size, z.data(), uLong(z.size())), Z_OK);
  auto rebuilt = [&](const Bytes& stream) {
    Bytes file(good.begin(), good.begin() + long(idat));
    const Bytes c = chunk("IDAT", stream);
    file.insert(file.end(), c.begin(), c.end());
    file.insert(file.end(), good.end() - 12, good.end());
    return file;
  };
  auto compressed = [](const Bytes& data) {
    Bytes out(compressBound(uLong(data.size())));
    uLongf n = uLongf(out.size());
    compress(out.data(), &n, data.data(), uLong(data.size()));
    out.resize(n);
    return out;
  };
  Bytes bad_filter = raw;
  bad_filter[raw.size() / 2 / (size_t(s.width) * 3 + 1) * (size_t(s.width) * 3 + 1)] = 5;
  ASSERT_GT(z.size(), 20u);
  Bytes bad_adler = z;
  bad_adler[z.size() - 1] ^= 1;
  Bytes trailing = z;
  trailing.insert(trailing.end(), {1, 2, 3});
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"filter type 5", rebuilt(compressed(bad_filter))},
      {"stream cut short", rebuilt(Bytes(z.begin(), z.end() - 20))},
      {"wrong Adler-32", rebuilt(bad_adler)},
      {"bytes after the stream", rebuilt(trailing)},
      {"too few rows", rebuilt(compressed(Bytes(raw.begin(), raw.end() - 91)))},
      {"too many rows", rebuilt(compressed([&] {
         Bytes more = raw;
         more.insert(more.end(), raw.begin(), raw.begin() + 91);
         return more;
       }()))},
  };
  EXPECT_EQ(whole_stream_pixels(rebuilt(z)), libpng_pixels(good));
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(whole_stream_pixels(file));
    const std::optional<Bytes> want = libpng_pixels(file);
    if (want) {
      EXPECT_EQ(decoded(file), *want);
    } else {
      EXPECT_THROW(decoded(file), EInvalidGraphic);
    }
  }
}

// A budget that holds the raster but not the inflated stream beside it: libpng decodes the file
// row by row, to the same pixels.
TEST(PngWholeStream, TightBudgetFallsBackToRows) {
  PngLayout s;
  s.kind = {6, 16};
  s.width = 64;
  s.height = 64;
  const Bytes file = write_file(s);
  LoadOptions tight;
  tight.max_raster_bytes = 64 * 64 * 4;
  Raster img = decode_png(file, tight);
  EXPECT_EQ(Bytes(img.pixels.data(), img.pixels.data() + img.pixels.size()), *libpng_pixels(file));
  Parsed p = parse(file);
  Raster out;
  EXPECT_FALSE(decode_png_image_data(file, p.idat, p.header, tight, "png", out));
}

}  // namespace
}  // namespace velmora
