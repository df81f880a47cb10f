// SPDX-License-Identifier: GPL-3.0-or-later
// Files whose declarations lie to the libraries behind the decoders (HEIF items, TIFF tiles and
// strips, a camera raw's size), and damaged files decoded one after another in one thread: what a
// library never wrote must not come out as another file's pixels. The lying files are made by
// make_heif_fixtures.py (HEIF) or here; each load that may cost memory runs in a child process
// whose address space is limited to 1 GB.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "picture/errors.h"
#include "picture/picture.h"
#include "tests/dib_builder.h"
#include "tests/reference_tools.h"
#include "tests/support/child_load.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

constexpr rlim_t kAddressSpaceLimit = rlim_t{1} << 30;
// Far above what a failure before decoding takes (milliseconds), far below what decoding the
// declared sizes took (up to 20 s).
constexpr double kSecondsAllowed = 10;


// Loads PATH in a child process under the address-space limit.
test::ChildOutcome load_in_child(const std::string& path) {
  return test::load_in_child(path, LoadOptions{}, kAddressSpaceLimit, 60);
}

Bytes gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  Bytes out;
  if (!f) return out;
  uint8_t buffer[65536];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
  gzclose(f);
  return out;
}

// A little-endian TIFF of one directory holding ENTRIES (tag, type, count, value or offset), with
// EXTRA bytes after the directory (at offset 8 + 2 + 12 * entries + 4).
struct TiffEntry {
  uint16_t tag, type;
  uint32_t count, value;
};
Bytes tiff_file(const std::vector<TiffEntry>& entries, const Bytes& extra) {
  Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0};
  test::put16(b, uint32_t(entries.size()));
  for (const TiffEntry& e : entries) {
    test::put16(b, e.tag);
    test::put16(b, e.type);
    test::put32(b, e.count);
    test::put32(b, e.value);
  }
  test::put32(b, 0);
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

// 64 x 64 RGB declaring one tile of SIDE x SIDE, deflated, whose data is a short zlib stream.
Bytes tiff_one_tile(uint32_t side) {
  const uint32_t data_at = 8 + 2 + 12 * 11 + 4;
  Bytes zeros(4096, 0), packed(compressBound(uLong(zeros.size())));
  uLongf packed_size = uLongf(packed.size());
  compress(packed.data(), &packed_size, zeros.data(), uLong(zeros.size()));
  packed.resize(packed_size);
  return tiff_file({{256, 4, 1, 64},
                    {257, 4, 1, 64},
                    {258, 3, 1, 8},
                    {259, 3, 1, COMPRESSION_ADOBE_DEFLATE},
                    {262, 3, 1, PHOTOMETRIC_MINISBLACK},
                    {277, 3, 1, 1},
                    {284, 3, 1, PLANARCONFIG_CONTIG},
                    {322, 4, 1, side},
                    {323, 4, 1, side},
                    {324, 4, 1, data_at},
                    {325, 4, 1, uint32_t(packed.size())}},
                   packed);
}

// PIXELS (RGB) written with libtiff at PATH in strips of ROWS rows, in COMPRESSION, with 8 or
// 16 bits a sample (16: each 8-bit sample repeated in both bytes).
void write_tiff(const std::string& path, const test::RawPixels& pixels, uint16_t compression,
                uint32_t rows, int bits = 8) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(pixels.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(pixels.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
  if (compression == COMPRESSION_JPEG) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
  const size_t row_samples = size_t(pixels.width) * 3;
  std::vector<uint16_t> wide(row_samples);
  for (int y = 0; y < pixels.height; ++y) {
    const uint8_t* row = pixels.data.data() + size_t(y) * row_samples;
    void* out = const_cast<uint8_t*>(row);
    if (bits == 16) {
      for (size_t i = 0; i < row_samples; ++i) wide[i] = uint16_t(row[i] * 257);
      out = wide.data();
    }
    ASSERT_EQ(TIFFWriteScanline(tif, out, uint32_t(y), 0), 1);
  }
  TIFFClose(tif);
}

// Rewrites the first JPEG frame header in FILE to declare HEIGHT rows.
Bytes with_jpeg_frame_height(Bytes file, uint16_t height) {
  for (size_t i = 0; i + 9 < file.size(); ++i) {
    if (file[i] == 0xff && file[i + 1] == 0xc0) {
      file[i + 5] = uint8_t(height >> 8);
      file[i + 6] = uint8_t(height);
      break;
    }
  }
  return file;
}

// A DNG of 64 x 64 samples whose first directory declares W x H: a few kilobytes for a picture
// LibRaw would allocate and develop at the declared size.
Bytes dng_declaring(const test::TempDir& dir, uint32_t w, uint32_t h) {
  Bytes b = test::write_dng(dir.file("small.dng"), 64, 64, 1);
  if (b.size() < 8 || b[0] != 'I') return {};
  const auto at16 = [&](size_t i) { return uint32_t(b[i] | b[i + 1] << 8); };
  const size_t ifd = b[4] | b[5] << 8 | b[6] << 16 | size_t(b[7]) << 24;
  const uint32_t entries = at16(ifd);
  for (uint32_t e = 0; e < entries; ++e) {
    const size_t entry = ifd + 2 + 12 * size_t(e);
    const uint32_t tag = at16(entry);
    if (tag != 256 && tag != 257) continue;
    const uint32_t v = tag == 256 ? w : h;
    b[entry + 2] = 4;  // LONG
    b[entry + 3] = 0;
    for (int i = 0; i < 4; ++i) b[entry + 8 + size_t(i)] = uint8_t(v >> (8 * i));
  }
  return b;
}

// Files whose declarations lie fail before anything of the declared size is decoded: within the
// limit on memory, at once, and with the reason.
TEST(HostileDecoders, LyingDeclarationsFailAtOnce) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;  // the start of the error's text
  };
  test::TempDir dir;
  const auto fixture = [](const char* name) {
    return test::read_file((test::fixtures_dir() / "hostile" / name).string());
  };
  const std::vector<Case> cases = {
      {"grid_canvas.heic", fixture("grid_canvas.heic"), "heif: picture too large"},
      {"grid_canvas.avif", fixture("grid_canvas.avif"), "avif: picture too large"},
      {"overlay_canvas.heic", fixture("overlay_canvas.heic"), "heif: picture too large"},
      {"overlay_canvas.avif", fixture("overlay_canvas.avif"), "avif: picture too large"},
      {"alpha_larger.heic", fixture("alpha_larger.heic"),
       "heif: auxiliary picture larger than the picture"},
      {"alpha_larger.avif", fixture("alpha_larger.avif"),
       "avif: auxiliary picture larger than the picture"},
      {"grid_1024_references.heic", fixture("grid_1024_references.heic"),
       "heif: grid tiles do not match the canvas"},
      {"grid_1024_references.avif", fixture("grid_1024_references.avif"),
       "avif: grid tiles do not match the canvas"},
      {"chain_10000.heic",
       gunzip((test::fixtures_dir() / "hostile" / "chain_10000.heic.gz").string()),
       "heif: derived pictures nested too deeply"},
      {"one_tile_32768.tif", tiff_one_tile(32768), "tiff: picture too large"},
      {"declaring_400_megapixels.dng", dng_declaring(dir, 20000, 20000), "raw: picture too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    test::write_file(dir.file(c.name), c.bytes);
    const test::ChildOutcome out = load_in_child(dir.file(c.name));
    ASSERT_TRUE(out.exited) << "the load was killed (memory, time or a signal)";
    EXPECT_EQ(out.exit_code, 0) << out.message;
    EXPECT_EQ(out.message.rfind(c.message, 0), 0u) << out.message;
    EXPECT_LT(out.seconds, kSecondsAllowed);
  }
}

// Legitimate neighbours of the lying files still load: a small picture in a tile of a common
// size, and a 16-bit strip too large for one buffer, read a row at a time with the same pixels as
// in small strips.
TEST(HostileDecoders, HonestNeighboursStillLoad) {
  test::TempDir dir;
  test::write_file(dir.file("small_tile.tif"), tiff_one_tile(256));
  TPicture small;
  EXPECT_THROW(small.load_from_file(dir.file("small_tile.tif")), EInvalidGraphic)
      << "the 256 x 256 tile holds a zlib stream of 4096 bytes only";
  const test::RawPixels photo = test::photo_like(1500, 1000);  // 9 MB at 16 bits in one strip
  write_tiff(dir.file("one_strip.tif"), photo, COMPRESSION_ADOBE_DEFLATE, 1000, 16);
  write_tiff(dir.file("strips.tif"), photo, COMPRESSION_ADOBE_DEFLATE, 8, 16);
  const test::RawPixels tall = test::photo_like(1500, 2000);  // 18 MB in one strip: row by row
  write_tiff(dir.file("tall_strip.tif"), tall, COMPRESSION_ADOBE_DEFLATE, 2000, 16);
  TPicture one, many, rows;
  one.load_from_file(dir.file("one_strip.tif"));
  many.load_from_file(dir.file("strips.tif"));
  rows.load_from_file(dir.file("tall_strip.tif"));
  EXPECT_TRUE(test::same_pixels(one.graphic()->raster(), photo));
  EXPECT_TRUE(test::same_pixels(many.graphic()->raster(), photo));
  EXPECT_TRUE(test::same_pixels(rows.graphic()->raster(), tall));
}

// One worker decodes a private picture, then a damaged file of the same format and size: the
// second either fails, or every pixel it hands out was written by its decoder, and none holds the
// first picture's colour. The private picture is one colour far from anything in the damaged
// one, so a leftover shows in any format, lossy ones included.
TEST(HostileDecoders, NothingOfOneFileReachesTheNext) {
  constexpr int kSide = 256;
  constexpr uint8_t kPrivate[3] = {240, 16, 200};
  test::RawPixels secret{kSide, kSide, 3, {}};
  for (int i = 0; i < kSide * kSide; ++i) secret.data.insert(secret.data.end(), kPrivate, kPrivate + 3);
  test::RawPixels shown{kSide, kSide, 3, {}};  // green and blue ramps, red at 0
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) shown.data.insert(shown.data.end(), {0, uint8_t(x), uint8_t(y / 2)});
  }
  test::TempDir dir;
  // Encodes PIXELS with a format's own tool (from a PNG), or returns nothing when it is absent.
  const auto with_tool = [&](std::vector<std::string> argv, const char* ext) {
    return [&dir, argv, ext](const test::RawPixels& pixels) -> Bytes {
      if (test::find_tool(argv[0]).empty()) return {};
      const std::string in = dir.file("in.png"), out = dir.file(std::string("out.") + ext);
      test::write_file(in, test::make_png(pixels));
      std::vector<std::string> run = argv;
      for (std::string& a : run) {
        if (a == "IN") a = in;
        if (a == "OUT") a = out;
      }
      if (!test::run_tool(run)) return {};
      return test::read_file(out);
    };
  };
  const auto tiff_with = [&](uint16_t compression, uint32_t rows) {
    return [&dir, compression, rows](const test::RawPixels& pixels) {
      write_tiff(dir.file("made.tif"), pixels, compression, rows);
      return test::read_file(dir.file("made.tif"));
    };
  };
  const auto cut = [](double kept) {
    return [kept](Bytes b) {
      b.resize(size_t(double(b.size()) * kept));
      return b;
    };
  };
  const auto bmp = [](const test::RawPixels& pixels) {
    test::Dib d;
    d.width = pixels.width;
    d.height = pixels.height;
    d.bits = 24;
    for (int y = pixels.height - 1; y >= 0; --y) {  // bottom-up, BGR
      for (int x = 0; x < pixels.width; ++x) {
        const uint8_t* p = pixels.data.data() + (size_t(y) * pixels.width + x) * 3;
        d.pixels.insert(d.pixels.end(), {p[2], p[1], p[0]});
      }
    }
    return test::bmp_file(d);
  };
  struct Row {
    const char* name;
    const char* ext;
    std::function<Bytes(const test::RawPixels&)> encode;
    std::function<Bytes(Bytes)> damage;
    std::string damaged_fixture;  // a damaged file made by make_heif_fixtures.py, in place of one
  };
  const std::vector<Row> rows = {
      {"JPEG cut short", "jpg", [](const test::RawPixels& p) { return test::make_jpeg(p, 90); },
       cut(0.5), ""},
      {"PNG cut short", "png", [](const test::RawPixels& p) { return test::make_png(p); }, cut(0.5),
       ""},
      {"BMP cut short", "bmp", bmp, cut(0.5), ""},
      {"TIFF whose JPEG strip declares half its rows", "tif", tiff_with(COMPRESSION_JPEG, kSide),
       [](Bytes b) { return with_jpeg_frame_height(std::move(b), kSide / 2); }, ""},
      {"TIFF whose JPEG strips declare half their rows", "tif", tiff_with(COMPRESSION_JPEG, 64),
       [](Bytes b) { return with_jpeg_frame_height(std::move(b), 32); }, ""},
      {"TIFF whose LZW strip is cut", "tif", tiff_with(COMPRESSION_LZW, kSide), cut(0.5), ""},
      {"HEIC of four slices holding one", "heic",
       with_tool({"heif-enc", "-q", "60", "-p", "x265:slices=4", "IN", "-o", "OUT"}, "heic"),
       nullptr, "some_slices.heic"},
      {"HEIC cut short", "heic", with_tool({"heif-enc", "-q", "60", "IN", "-o", "OUT"}, "heic"),
       cut(0.8), ""},
      {"AVIF cut short", "avif", with_tool({"heif-enc", "-A", "-q", "60", "IN", "-o", "OUT"}, "avif"),
       cut(0.8), ""},
      {"WebP cut short", "webp", with_tool({"cwebp", "-quiet", "IN", "-o", "OUT"}, "webp"), cut(0.6),
       ""},
      {"JPEG XL cut short", "jxl", with_tool({"cjxl", "--quiet", "IN", "OUT"}, "jxl"), cut(0.6), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes first = row.encode(secret);
    if (first.empty()) {
      std::printf("[  SKIPPED ] %s: no encoder\n", row.name);
      continue;
    }
    const Bytes second = row.damaged_fixture.empty()
                             ? row.damage(row.encode(shown))
                             : test::read_file((test::fixtures_dir() / "hostile" /
                                                row.damaged_fixture).string());
    const std::string first_path = dir.file(std::string("first.") + row.ext);
    const std::string second_path = dir.file(std::string("second.") + row.ext);
    test::write_file(first_path, first);
    test::write_file(second_path, second);
    for (int round = 0; round < 3; ++round) {  // the heap's free lists settle after a round
      {
        TPicture p;
        p.load_from_file(first_path);
      }
      TPicture p;
      try {
        p.load_from_file(second_path);
      } catch (const Exception&) {
        continue;  // failing as damaged is an answer
      }
      const Raster& r = p.graphic()->raster();
      size_t leftovers = 0;
      for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t* px = r.row(y);
        for (int32_t x = 0; x < r.width; ++x, px += r.channels()) {
          if (std::abs(px[0] - kPrivate[0]) < 40 && std::abs(px[1] - kPrivate[1]) < 40 &&
              std::abs(px[2] - kPrivate[2]) < 40) {
            ++leftovers;
          }
        }
      }
      EXPECT_EQ(leftovers, 0u) << "pixels of the first file in the second, round " << round;
    }
  }
}

}  // namespace
}  // namespace velmora
