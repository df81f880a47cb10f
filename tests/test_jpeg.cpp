// SPDX-License-Identifier: GPL-3.0-or-later
// decode_jpeg: pixels against libjpeg's own decode at the same settings (baseline, progressive,
// grayscale, odd sizes), four-component files against their ink values, cut-off and foreign
// files, fatal errors and the raster limit. Files are written with libjpeg here.
#include <gtest/gtest.h>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;
using test::RawPixels;

Bytes pixels_of(const Raster& img) {
  return Bytes(img.pixels.data(), img.pixels.data() + img.pixels.size());
}

// libjpeg's decode of FILE as the program must decode it (full size, accurate integer DCT, fancy
// upsampling, no block smoothing), as RGB rows. A fatal error ends the test program (libjpeg's
// default error handler).
Bytes reference_rgb(const Bytes& file) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jerr.emit_message = [](j_common_ptr, int) {};  // the warnings of cut-off seed files
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = TRUE;
  cinfo.do_block_smoothing = FALSE;
  jpeg_start_decompress(&cinfo);
  Bytes out(size_t(cinfo.output_width) * cinfo.output_height * 3, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data() + size_t(cinfo.output_scanline) * cinfo.output_width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

struct MatchCase {
  const char* name;
  int width;
  int height;
  int channels;  // 1 gray, 3 RGB
  bool progressive;
};

class JpegMatchesLibjpeg : public ::testing::TestWithParam<MatchCase> {};

// The decoded pixels are libjpeg's own at the program's settings, gray spread to R = G = B.
TEST_P(JpegMatchesLibjpeg, Pixels) {
  const MatchCase& c = GetParam();
  const Bytes file = test::make_jpeg(test::photo_like(c.width, c.height, c.channels), 90,
                                     c.progressive);
  Raster img = decode_jpeg(file, LoadOptions{});
  EXPECT_EQ(img.width, c.width);
  EXPECT_EQ(img.height, c.height);
  EXPECT_EQ(img.format, PixelFormat::kRgb24);
  EXPECT_EQ(img.bits_per_pixel, c.channels == 1 ? 8 : 24);
  EXPECT_EQ(pixels_of(img), reference_rgb(file));
  if (c.channels == 1) {
    for (size_t i = 0; i < img.pixels.size(); i += 3) {
      ASSERT_EQ(img.pixels.data()[i], img.pixels.data()[i + 1]);
      ASSERT_EQ(img.pixels.data()[i], img.pixels.data()[i + 2]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, JpegMatchesLibjpeg,
    ::testing::Values(MatchCase{"baseline", 64, 48, 3, false},
                      MatchCase{"progressive", 64, 48, 3, true},
                      // Sides that are no multiple of the 16-pixel MCU, down to one pixel.
                      MatchCase{"odd", 37, 23, 3, false}, MatchCase{"one_pixel", 1, 1, 3, false},
                      MatchCase{"more_rows_than_a_call", 5, 77, 3, true},
                      MatchCase{"gray", 37, 23, 1, false},
                      MatchCase{"gray_progressive", 40, 24, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A progressive file loads like the baseline file of the same picture: the same size, and pixels
// that differ only by the coding.
TEST(Jpeg, ProgressiveLoadsLikeBaseline) {
  const RawPixels source = test::photo_like(48, 32);
  Raster baseline = decode_jpeg(test::make_jpeg(source, 95, false), LoadOptions{});
  Raster progressive = decode_jpeg(test::make_jpeg(source, 95, true), LoadOptions{});
  ASSERT_EQ(progressive.width, baseline.width);
  ASSERT_EQ(progressive.height, baseline.height);
  int worst = 0;
  for (size_t i = 0; i < baseline.pixels.size(); ++i) {
    worst = std::max(worst, std::abs(int(baseline.pixels.data()[i]) - progressive.pixels.data()[i]));
  }
  EXPECT_LE(worst, 4);
}

// Gray 0 stays black and 255 white: no scaling or level shift slips in at the ends of the range.
TEST(Jpeg, GrayExtremesStayExact) {
  RawPixels p{16, 8, 1, Bytes(16 * 8, 0)};
  for (int y = 0; y < 8; ++y) std::memset(p.data.data() + y * 16 + 8, 255, 8);  // right block white
  Raster img = decode_jpeg(test::make_jpeg(p, 100), LoadOptions{});
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* px = img.row(y) + x * 3;
      const int want = x < 8 ? 0 : 255;
      ASSERT_EQ(px[0], want) << x << "," << y;
      ASSERT_EQ(px[1], want);
      ASSERT_EQ(px[2], want);
    }
  }
}

// A four-component file of one ink value (C, K, M, Y as stored) in 8 x 8 blocks, at quality 100.
Bytes make_cmyk_jpeg(const uint8_t ink[4], J_COLOR_SPACE stored_as, bool adobe_marker) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = 16;
  cinfo.image_height = 8;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, stored_as);
  cinfo.write_Adobe_marker = adobe_marker ? TRUE : FALSE;
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  uint8_t row[16 * 4];
  for (int x = 0; x < 16; ++x) std::memcpy(row + x * 4, ink, 4);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = row;
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

// Four-component files become opaque RGB. With Adobe's marker the stored values are the light
// left (inverted inks): R = C * K / 255. Without it they are inks: R = (255 - C)(255 - K) / 255.
// YCCK files carry the marker and come out as their CMYK would.
TEST(Jpeg, CmykAndYcckBecomeRgb) {
  const uint8_t stored[4] = {200, 100, 50, 128};
  const uint8_t inverted_rgb[3] = {100, 50, 25};   // 200*128/255, 100*128/255, 50*128/255
  const uint8_t plain_rgb[3] = {27, 77, 102};      // 55*127/255, 155*127/255, 205*127/255
  struct Case {
    const char* name;
    J_COLOR_SPACE stored_as;
    bool adobe;
    const uint8_t* want;
    int tolerance;
  };
  const Case cases[] = {
      {"Adobe CMYK", JCS_CMYK, true, inverted_rgb, 0},
      {"plain CMYK", JCS_CMYK, false, plain_rgb, 0},
      {"YCCK", JCS_YCCK, true, inverted_rgb, 2},  // through a YCC round trip
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raster img = decode_jpeg(make_cmyk_jpeg(stored, c.stored_as, c.adobe), LoadOptions{});
    ASSERT_EQ(img.width, 16);
    ASSERT_EQ(img.height, 8);
    EXPECT_EQ(img.format, PixelFormat::kRgb24);
    EXPECT_EQ(img.bits_per_pixel, 24);
    for (size_t i = 0; i < img.pixels.size(); ++i) {
      ASSERT_NEAR(int(img.pixels.data()[i]), int(c.want[i % 3]), c.tolerance) << "byte " << i;
    }
  }
}

void expect_invalid(const Bytes& file, const std::string& message_part) {
  SCOPED_TRACE(message_part);
  const std::string what =
      test::invalid_graphic_message([&] { (void)decode_jpeg(file, LoadOptions{}); });
  EXPECT_EQ(what.rfind("jpeg: ", 0), 0u) << what;
  EXPECT_NE(what.find(message_part), std::string::npos) << what;
}

// A file cut off after its header loads at full size: the rows before the cut are those of the
// whole file, the rest as libjpeg completes them. A cut inside the header fails.
TEST(Jpeg, CutOffFiles) {
  // Tall enough that half the file holds a good part of the entropy-coded rows, not just tables.
  const Bytes full = test::make_jpeg(test::photo_like(64, 256), 90);
  const Raster whole = decode_jpeg(full, LoadOptions{});
  for (size_t keep : {full.size() / 2, full.size() - 2}) {  // half, and all but the end marker
    SCOPED_TRACE(keep);
    Raster cut = decode_jpeg(Bytes(full.begin(), full.begin() + long(keep)), LoadOptions{});
    ASSERT_EQ(cut.width, 64);
    ASSERT_EQ(cut.height, 256);
    // The top rows (the first two 16-line MCU rows) were complete in the half file.
    EXPECT_EQ(0, std::memcmp(cut.row(0), whole.row(0), whole.stride() * 32));
  }
  expect_invalid(Bytes(full.begin(), full.begin() + 2), "");    // only the start marker
  expect_invalid(Bytes(full.begin(), full.begin() + 100), "");  // inside the tables
}

// The message of a fatal error is libjpeg's, after "jpeg: ".
TEST(Jpeg, FatalErrorsFailWithLibjpegsMessage) {
  expect_invalid(test::make_png(test::photo_like(4, 4)), "Not a JPEG file");
  expect_invalid(Bytes(50, 0), "Not a JPEG file");
  expect_invalid(Bytes{}, "");

  // A frame header declaring 0 rows.
  Bytes zero_height = test::make_jpeg(test::photo_like(8, 8), 90);
  for (size_t i = 2; i + 9 < zero_height.size(); ++i) {
    if (zero_height[i] == 0xff && zero_height[i + 1] == 0xc0) {
      zero_height[i + 5] = zero_height[i + 6] = 0;
      break;
    }
  }
  expect_invalid(zero_height, "Empty JPEG image");
}

// The frame's size is checked against the raster limit before the raster is taken.
TEST(Jpeg, RasterLimit) {
  Bytes file = test::make_jpeg(test::photo_like(40, 30), 90);
  LoadOptions exact;
  exact.max_raster_bytes = 40 * 30 * 3;
  EXPECT_NO_THROW(decode_jpeg(file, exact));
  LoadOptions short_by_one = exact;
  short_by_one.max_raster_bytes -= 1;
  EXPECT_THROW(decode_jpeg(file, short_by_one), EOutOfMemory);

  // The same data under a frame header declaring 65000 x 65000 pixels (12.7 GB of raster).
  for (size_t i = 2; i + 9 < file.size(); ++i) {
    if (file[i] == 0xff && file[i + 1] == 0xc0) {
      file[i + 5] = file[i + 7] = 0xfd;
      file[i + 6] = file[i + 8] = 0xe8;
      break;
    }
  }
  EXPECT_THROW(decode_jpeg(file, LoadOptions{}), EOutOfMemory);
}

// The seed files in tests/fixtures/jpeg decode as libjpeg decodes them.
TEST(Jpeg, SeedFilesMatchLibjpeg) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::fixtures_dir() / "jpeg")) {
    if (entry.path().extension() != ".jpg") continue;
    SCOPED_TRACE(entry.path().string());
    const Bytes file = test::read_file(entry.path().string());
    Raster img = decode_jpeg(file, LoadOptions{});
    EXPECT_FALSE(img.empty());
    if (entry.path().stem().string().find("cmyk") == std::string::npos) {
      EXPECT_EQ(pixels_of(img), reference_rgb(file));
    }
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace velmora
