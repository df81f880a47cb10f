// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG encoder: the same bytes as the reference encoder for the same pixels, the file's
// header, frame and tables, the sides it accepts, and saving (encode first, then replace).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "picture/errors.h"
#include "picture/graphic.h"
#include "picture/jpeg_encoder.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

Raster photo(int w, int h, int channels = 3, uint32_t seed = 1) {
  return test::image_from(w, h, channels == 4 ? PixelFormat::kRgba32 : PixelFormat::kRgb24,
                          test::photo_like(w, h, channels, seed).data);
}

// Runs the shell's command lookup with its output discarded; a zero status means cjpeg is on PATH,
// and any other status skips the byte comparison.
bool cjpeg_available() { return std::system("command -v cjpeg >/dev/null 2>&1") == 0; }

// The reference encoder's output for IMAGE's colours, given to it as a binary PPM.
Bytes reference_encoding(const Raster& image, const test::TempDir& dir) {
  Bytes ppm;
  std::string header = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  ppm.assign(header.begin(), header.end());
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < 3; ++c) ppm.push_back(image.row(y)[size_t(x) * size_t(image.channels()) + size_t(c)]);
  const std::string in = dir.file("in.ppm"), out = dir.file("ref.jpg");
  test::write_file(in, ppm);
  // Quality 75, baseline and the integer DCT are the settings that JpegSettings{} has to reproduce
  // byte for byte. Both paths are quoted in case the temporary directory holds spaces.
  std::string command = "cjpeg -quality 75 -baseline -dct int -outfile '" + out + "' '" + in + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cjpeg failed");
  return test::read_file(out);
}

TEST(JpegEncoder, SameBytesAsTheReferenceEncoder) {
  if (!cjpeg_available()) GTEST_SKIP() << "cjpeg is not on PATH (package libjpeg-turbo-progs)";
  struct Case {
    const char* name;
    Raster image;
  } cases[] = {
      {"1 x 1", photo(1, 1)},
      {"odd sides: partial blocks at the right and bottom", photo(37, 23)},
      {"larger than the first output block", photo(800, 600, 3, 9)},
      {"32-bit: alpha is not written", photo(45, 17, 4)},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison covers the whole file, headers and entropy-coded data alike.
    EXPECT_EQ(encode_jpeg(c.image, JpegSettings{}), reference_encoding(c.image, dir));
  }
}

struct Segment {
  uint8_t marker;
  Bytes payload;
};

// The marker segments from SOI up to and including SOS.
std::vector<Segment> segments(const Bytes& file) {
  std::vector<Segment> out;
  // Starts at 2 to skip the two-byte start marker, which has no length field.
  size_t pos = 2;
  while (pos + 4 <= file.size() && file[pos] == 0xFF) {
    uint8_t marker = file[pos + 1];
    // The big-endian length counts its own two bytes but not the marker. A length of 16 gives a
    // 14-byte payload and moves pos on by 18.
    size_t length = size_t(file[pos + 2]) << 8 | file[pos + 3];
    // A length below 2 or one running past the end stops the walk, so a truncated or malformed
    // file yields the segments read so far instead of reading out of bounds.
    if (length < 2 || pos + 2 + length > file.size()) break;
    out.push_back({marker, Bytes(file.begin() + long(pos + 4), file.begin() + long(pos + 2 + length))});
    pos += 2 + length;
    // Entropy-coded data with no length field follows SOS, so the walk must end there.
    if (marker == 0xDA) break;
  }
  return out;
}

TEST(JpegEncoder, HeaderFrameAndTables) {
  const Bytes file = encode_jpeg(photo(300, 200), JpegSettings{});
  const Bytes start = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46,
                       0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  ASSERT_GE(file.size(), start.size());
  // The first 20 bytes are the start marker and the whole APP0 segment, fixed because the encoder
  // takes no options that change them.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 20), start);
  EXPECT_EQ(file[file.size() - 2], 0xFF);
  EXPECT_EQ(file[file.size() - 1], 0xD9);

  const std::vector<Segment> s = segments(file);
  std::vector<int> markers;
  for (const Segment& seg : s) markers.push_back(seg.marker);
  // APP0; DQT 0; DQT 1; SOF0; DHT DC 0, AC 0, DC 1, AC 1; SOS. No restart interval, no Adobe marker.
  const std::vector<int> expected = {0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
  ASSERT_EQ(markers, expected);

  const Bytes frame = {0x08, 0x00, 0xC8, 0x01, 0x2C, 0x03, 0x01, 0x22, 0x00,
                       0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  // Index 3 is SOF0 because the marker order was asserted just above. As in the sides test, the
  // payload holds height at bytes 1-2 and width at bytes 3-4.
  EXPECT_EQ(s[3].payload, frame);

  // Each DQT: precision/id byte, then 64 entries in zigzag order.
  ASSERT_EQ(s[1].payload.size(), 65u);
  ASSERT_EQ(s[2].payload.size(), 65u);
  EXPECT_EQ(s[1].payload[0], 0x00);
  EXPECT_EQ(s[2].payload[0], 0x01);
  // Byte 1 of each DQT payload is that table's first zigzag entry, the DC quantizer.
  EXPECT_EQ(s[1].payload[1], 8);
  EXPECT_EQ(s[2].payload[1], 9);
  // The zigzag positions of the first row in natural order.
  const int first_row_zigzag[8] = {0, 1, 5, 6, 14, 15, 27, 28};
  const int expected_row[8] = {8, 6, 5, 8, 12, 20, 26, 31};
  // Payload offset 1 skips the precision/id byte, so zigzag position k sits at payload[1 + k].
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s[1].payload[1 + size_t(first_row_zigzag[i])], expected_row[i]) << i;

  const uint8_t huffman_classes[4] = {0x00, 0x10, 0x01, 0x11};
  // Each DHT's first byte carries the table class in the high nibble and the id in the low one,
  // giving the DC 0, AC 0, DC 1, AC 1 order.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s[4 + size_t(i)].payload[0], huffman_classes[i]) << i;
}

TEST(JpegEncoder, SidesFromOneTo65500) {
  struct Case {
    int w, h;
    bool accepted;
  } cases[] = {
      {1, 1, true},      {65500, 1, true}, {1, 65500, true}, {65501, 1, false}, {1, 65501, false},
      {70000, 10, false}, {0, 5, false},    {5, 0, false},    {0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    // Allocation uses a 1 GiB limit so that even 70000 x 10 and zero-sided rasters exist, and any
    // refusal comes from encode_jpeg, not from Raster::allocate.
    Raster img = Raster::allocate(c.w, c.h, PixelFormat::kRgb24, size_t(1) << 30);
    if (c.accepted) {
      Bytes file = encode_jpeg(img, JpegSettings{});
      const std::vector<Segment> s = segments(file);
      ASSERT_GE(s.size(), 4u);
      EXPECT_EQ(s[3].payload[1] << 8 | s[3].payload[2], c.h);
      EXPECT_EQ(s[3].payload[3] << 8 | s[3].payload[4], c.w);
    } else {
      EXPECT_THROW(encode_jpeg(img, JpegSettings{}), EJpegError);
    }
  }
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted so that the directory listing can be compared with a fixed vector regardless of
  // iteration order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(JpegSave, WritesTheEncodingAndTwoSavesAreIdentical) {
  test::TempDir dir;
  TJpegImage jpeg;
  jpeg.raster() = photo(64, 40);
  const std::string first = dir.file("a.jpg"), second = dir.file("b.jpg");
  // An older, longer file of the same name leaves nothing behind.
  test::write_file(first, Bytes(100000, 0xAB));
  jpeg.save_to_file(first);
  jpeg.save_to_file(second);
  const Bytes written = test::read_file(first);
  EXPECT_EQ(written, jpeg.encode());
  EXPECT_EQ(written, test::read_file(second));
  // Only the two targets remain, so saving leaves no temporary or partial file in the directory.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST(JpegSave, APictureTheEncoderRefusesTouchesNoFile) {
  test::TempDir dir;
  const std::string existing = dir.file("old.jpg"), fresh = dir.file("new.jpg");
  const Bytes old = {0xFF, 0xD8, 1, 2, 3};
  test::write_file(existing, old);
  struct Case {
    int w, h;
  } cases[] = {{70000, 10}, {0, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    TJpegImage jpeg;
    jpeg.raster() = Raster::allocate(c.w, c.h, PixelFormat::kRgb24, size_t(1) << 30);
    // The throw must come before any write: the existing file keeps its bytes and the new name is
    // never created, as the next two checks confirm.
    EXPECT_THROW(jpeg.save_to_file(existing), EJpegError);
    EXPECT_THROW(jpeg.save_to_file(fresh), EJpegError);
    EXPECT_EQ(test::read_file(existing), old);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"old.jpg"});
  }
}

}  // namespace
}  // namespace velmora
