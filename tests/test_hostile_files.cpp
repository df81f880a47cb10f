// SPDX-License-Identifier: GPL-3.0-or-later
// Files made to hurt: forged headers declaring huge pictures, icon files that multiply one
// picture, endless scans, and names that are no regular file. Each must fail quickly and
// cleanly. The memory bound is measured, not assumed: every load runs in a child process whose
// address space is limited to about 2 GB, and the child must report the failure itself rather
// than be killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "picture/errors.h"
#include "picture/picture.h"
#include "tests/dib_builder.h"
#include "tests/support/child_load.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;
using test::put16;
using test::put32;

constexpr rlim_t kAddressSpaceLimit = rlim_t{2} << 30;
// Far above what a bounded failure takes (well under a second in an optimised build), far below
// what the unbounded loads took (up to a minute).
constexpr int kSecondsAllowed = 15;


// Loads PATH in a child process under the address-space limit.
test::ChildOutcome load_in_child(const std::string& path, const LoadOptions& options = {}) {
  return test::load_in_child(path, options, kAddressSpaceLimit, kSecondsAllowed * 2);
}

void be32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void be16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

void png_chunk(Bytes& b, const char* type, const Bytes& data) {
  be32(b, uint32_t(data.size()));
  const size_t start = b.size();
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  be32(b, uint32_t(crc32(0, b.data() + start, uInt(b.size() - start))));
}

// A PNG whose header declares W x H (8-bit RGB) and whose image data is the start of a zlib
// stream of zeros: the size is a lie the data never backs.
Bytes forged_png(uint32_t w, uint32_t h, bool with_end = true) {
  Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  png_chunk(b, "IHDR", ihdr);
  Bytes zeros(4096, 0), packed(compressBound(uLong(zeros.size())));
  uLongf packed_size = uLongf(packed.size());
  compress(packed.data(), &packed_size, zeros.data(), uLong(zeros.size()));
  packed.resize(packed_size);
  png_chunk(b, "IDAT", packed);
  if (with_end) png_chunk(b, "IEND", {});
  return b;
}

// A JPEG of W0 x H0 whose frame header is rewritten to declare W x H.
Bytes forged_jpeg(uint16_t w, uint16_t h, bool progressive) {
  Bytes file = test::make_jpeg(test::photo_like(64, 64), 80, progressive);
  for (size_t i = 2; i + 9 < file.size(); ++i) {
    if (file[i] == 0xff && (file[i + 1] == 0xc0 || file[i + 1] == 0xc2)) {
      file[i + 5] = uint8_t(h >> 8);
      file[i + 6] = uint8_t(h);
      file[i + 7] = uint8_t(w >> 8);
      file[i + 8] = uint8_t(w);
      break;
    }
  }
  return file;
}

// A JPEG 2000 codestream's main header declaring W x H of COMPONENTS 8-bit components, with the
// coding and quantisation markers a reader needs before the first tile, and one empty tile.
Bytes forged_jpeg2000(uint32_t w, uint32_t h, int components) {
  Bytes b{0xff, 0x4f, 0xff, 0x51};
  be16(b, uint32_t(38 + 3 * components));
  be16(b, 0);  // capabilities
  be32(b, w);
  be32(b, h);
  be32(b, 0);
  be32(b, 0);
  be32(b, w);  // one tile
  be32(b, h);
  be32(b, 0);
  be32(b, 0);
  be16(b, uint32_t(components));
  for (int c = 0; c < components; ++c) b.insert(b.end(), {7, 1, 1});
  b.insert(b.end(), {0xff, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 1});  // COD
  b.insert(b.end(), {0xff, 0x5c, 0, 19, 0x40});                          // QCD, reversible
  for (int i = 0; i < 16; ++i) b.push_back(0x40);
  b.insert(b.end(), {0xff, 0x90, 0, 10, 0, 0, 0, 0, 0, 14, 0, 1});  // SOT
  b.insert(b.end(), {0xff, 0x93, 0xff, 0xd9});                     // SOD, EOC
  return b;
}

Bytes icns_with(const char* type, const Bytes& element) {
  Bytes b{'i', 'c', 'n', 's'};
  be32(b, uint32_t(8 + 8 + element.size()));
  b.insert(b.end(), type, type + 4);
  be32(b, uint32_t(8 + element.size()));
  b.insert(b.end(), element.begin(), element.end());
  return b;
}

// An ICO of COUNT directory entries that all point at the one picture ENTRY.
Bytes ico_of_repeats(const Bytes& entry, int count) {
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, uint32_t(count));
  const uint32_t offset = uint32_t(6 + 16 * count);
  for (int i = 0; i < count; ++i) {
    b.insert(b.end(), {0, 0, 0, 0});
    put16(b, 1);
    put16(b, 32);
    put32(b, uint32_t(entry.size()));
    put32(b, offset);
  }
  b.insert(b.end(), entry.begin(), entry.end());
  return b;
}

Bytes bmp_header(int32_t w, int32_t h, uint16_t bits, uint32_t compression, Bytes pixels) {
  test::Dib d;
  d.width = w;
  d.height = h;
  d.bits = bits;
  d.compression = compression;
  if (bits <= 8) d.palette = {{0, 0, 0}, {255, 255, 255}};
  d.pixels = std::move(pixels);
  return test::bmp_file(d);
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Each class of forged file fails as too large (or as damaged), quickly, inside 2 GB.
TEST(HostileFiles, ForgedSizesFailQuicklyWithinTheMemoryLimit) {
  struct Case {
    const char* name;
    const char* file_name;
    Bytes bytes;
    const char* message;  // the start of the error's text
  };
  const Bytes big_png = forged_png(1000, 1000);
  Bytes small_rle;  // fill runs of 255 pixels of colour 1, then the end of the bitmap
  for (int i = 0; i < 40; ++i) small_rle.insert(small_rle.end(), {255, 1});
  small_rle.insert(small_rle.end(), {0, 1});
  const std::vector<Case> cases = {
      {"progressive JPEG of 30000 x 30000", "p.jpg", forged_jpeg(30000, 30000, true),
       "jpeg: picture too large"},
      {"progressive JPEG of 37000 x 37000", "q.jpg", forged_jpeg(37000, 37000, true),
       "jpeg: picture too large"},
      {"baseline JPEG of 30000 x 30000", "b.jpg", forged_jpeg(30000, 30000, false),
       "jpeg: picture too large"},
      {"PNG of 30000 x 30000 in compressed zeros", "z.png", forged_png(30000, 30000),
       "png: picture too large"},
      {"PNG of 1 x 1,000,000,000 with a cut stream", "tall.png",
       forged_png(1, 1000000000, false), "png: picture too large"},
      {"the same PNG in an icon entry", "tall.ico", ico_of_repeats(forged_png(1, 1000000000, false), 1),
       "ico: entry 0 larger than 256 x 256 pixels"},
      {"RLE8 BMP of 30000 x 30000 in fill runs", "r.bmp", bmp_header(30000, 30000, 8, 1, small_rle),
       "bmp: picture too large"},
      {"54-byte BMP of 32767 x 32767 at 32 bits", "h.bmp", bmp_header(32767, 32767, 32, 0, {}),
       "bmp: picture too large"},
      {"raw PBM of 17000 x 16000 with all its data", "a.pbm",
       text("P4\n17000 16000\n" + std::string(size_t(17000 / 8) * 16000, '\0')),
       "pnm: picture too large"},
      {"ICNS JPEG 2000 element of 32000 x 32000", "j.icns",
       icns_with("ic10", forged_jpeg2000(32000, 32000, 3)), "icns: picture too large"},
      {"ICNS four-component element of 16000 x 16000", "k.icns",
       icns_with("ic09", forged_jpeg2000(16000, 16000, 4)), "icns: picture too large"},
      {"ICO of 1400 entries of one 1000 x 1000 PNG", "many.ico", ico_of_repeats(big_png, 1400),
       "ico: entry 0 larger than 256 x 256 pixels"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir.file(c.file_name), c.bytes);
    const test::ChildOutcome out = load_in_child(dir.file(c.file_name));
    ASSERT_TRUE(out.exited) << "the load was killed (memory or time)";
    EXPECT_EQ(out.exit_code, 0) << out.message;
    EXPECT_EQ(out.message.rfind(c.message, 0), 0u) << out.message;
    EXPECT_LT(out.seconds, kSecondsAllowed);
  }
}

// One scan repeated far past what any encoder writes: the file fails once its scans have read
// the frame's blocks many times over, long before the cap on the number of scans.
TEST(HostileFiles, RepeatedJpegScansFail) {
  // Large enough that the allowance is counted in passes over the frame, not the small-picture
  // floor.
  const Bytes real = test::make_jpeg(test::photo_like(1800, 1800), 80, true);
  // The first scan: its SOS segment and the entropy-coded data up to the next marker.
  size_t pos = 2, scan_start = 0, scan_end = 0;
  while (pos + 4 <= real.size() && !scan_start) {
    const size_t length = size_t(real[pos + 2]) << 8 | real[pos + 3];
    if (real[pos + 1] == 0xda) {
      scan_start = pos;
      size_t i = pos + 2 + length;
      while (i + 1 < real.size() &&
             !(real[i] == 0xff && real[i + 1] != 0 && (real[i + 1] < 0xd0 || real[i + 1] > 0xd7))) {
        ++i;
      }
      scan_end = i;
    }
    pos += 2 + length;
  }
  ASSERT_GT(scan_end, scan_start);
  Bytes repeated(real.begin(), real.begin() + long(scan_end));
  for (int i = 0; i < 60; ++i) {
    repeated.insert(repeated.end(), real.begin() + long(scan_start), real.begin() + long(scan_end));
  }
  repeated.insert(repeated.end(), real.begin() + long(scan_end), real.end());

  test::TempDir dir;
  test::write_file(dir.file("real.jpg"), real);
  test::write_file(dir.file("repeated.jpg"), repeated);
  const test::ChildOutcome ok = load_in_child(dir.file("real.jpg"));
  EXPECT_TRUE(ok.exited);
  EXPECT_EQ(ok.exit_code, 1) << ok.message;
  const test::ChildOutcome bad = load_in_child(dir.file("repeated.jpg"));
  ASSERT_TRUE(bad.exited);
  EXPECT_EQ(bad.exit_code, 0);
  EXPECT_EQ(bad.message, "jpeg: too many scans");
}

// The limit admits a 200-megapixel photo (16320 x 12240) and is the caller's to change.
TEST(HostileFiles, PictureLimitAdmitsLargePhotosAndIsASetting) {
  test::TempDir dir;
  const std::string path = dir.file("phone.pbm");
  std::string header = "P4\n16320 12240\n";
  Bytes file(header.begin(), header.end());
  file.resize(file.size() + size_t(16320 / 8) * 12240, 0x55);
  test::write_file(path, file);
  {
    TPicture picture;
    picture.load_from_file(path);
    EXPECT_EQ(picture.width(), 16320);
    EXPECT_EQ(picture.height(), 12240);
  }
  LoadOptions lower;
  lower.max_pixels = 16320ull * 12240 - 1;
  TPicture picture;
  try {
    picture.load_from_file(path, lower);
    FAIL() << "loaded past the limit";
  } catch (const EOutOfMemory& e) {
    EXPECT_STREQ(e.what(), "pnm: picture too large");
  }
  EXPECT_EQ(picture.graphic(), nullptr);
}

// Only regular files are read: a named pipe (which would block the open for ever) and a link to
// a device (which reports a size of 0) fail as files that cannot be opened.
TEST(HostileFiles, OnlyRegularFilesAreRead) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("f.png").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("z.bmp").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/urandom", dir.file("u.ppm").c_str()), 0);
  for (const char* name : {"f.png", "z.bmp", "u.ppm"}) {
    SCOPED_TRACE(name);
    const test::ChildOutcome out = load_in_child(dir.file(name));
    ASSERT_TRUE(out.exited) << "the load hung or was killed";
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.message, "Unable to open file \"" + dir.file(name) + "\": not a regular file");
    EXPECT_LT(out.seconds, kSecondsAllowed);
  }
  TPicture picture;
  EXPECT_THROW(picture.load_from_file(dir.file("z.bmp")), EFOpenError);
  EXPECT_EQ(picture.graphic(), nullptr);
}

}  // namespace
}  // namespace velmora
