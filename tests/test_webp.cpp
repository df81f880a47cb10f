// SPDX-License-Identifier: GPL-3.0-or-later
// decode_webp: files made by libwebp's own tools (cwebp, img2webp, webpmux) from pictures written
// here, compared with dwebp's pixels and, for lossless files, with the source; the metadata chunks;
// damaged and oversized files.
#include <gtest/gtest.h>
#include <webp/demux.h>

#include <string>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "tests/reference_tools.h"

namespace velmora {
namespace {

using test::Bytes;
using test::RawPixels;

// One parameter set of MatchDwebpPixels. Its name also becomes the test's suffix through the
// instantiation's name generator, so each name must be unique and made only of letters, digits and
// underscores.
struct WebpCase {
  const char* name;
  int channels;                        // of the source picture
  std::vector<std::string> options;    // cwebp's
  // When true, the decoded raster must equal the photo_like source exactly, not only dwebp's
  // output. The cases set it only for -lossless encodings, and the one with alpha also passes
  // -exact so cwebp keeps the colour under clear pixels.
  bool lossless;                       // the decoded pixels equal the source's
};

class WebpFiles : public ::testing::TestWithParam<WebpCase> {};

// Encodes a 67 x 41 photo-like picture with cwebp using the case's options. It decodes the file
// once with dwebp into a PAM as the reference, then checks decode_webp's pixel format and pixels
// against that reference.
TEST_P(WebpFiles, MatchDwebpPixels) {
  VELMORA_NEED_TOOL("cwebp");
  VELMORA_NEED_TOOL("dwebp");
  const WebpCase& c = GetParam();
  test::TempDir dir;
  const RawPixels source = test::photo_like(67, 41, c.channels, 7);
  test::write_file(dir.file("in.png"), test::make_png(source));
  std::vector<std::string> make{"cwebp", "-quiet"};
  make.insert(make.end(), c.options.begin(), c.options.end());
  make.insert(make.end(), {dir.file("in.png"), "-o", dir.file("a.webp")});
  ASSERT_TRUE(test::run_tool(make));
  ASSERT_TRUE(test::run_tool({"dwebp", "-quiet", "-pam", dir.file("a.webp"), "-o", dir.file("ref.pam")}));

  const Bytes file = test::read_file(dir.file("a.webp"));
  Raster img = decode_webp(file, LoadOptions{});
  // A four-channel source must come back as RGBA and a three-channel one as RGB, lossy or not.
  EXPECT_EQ(img.format, c.channels == 4 ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
  EXPECT_TRUE(test::same_pixels(img, test::read_pnm(test::read_file(dir.file("ref.pam")))));
  // Lossy cases are compared only with dwebp, since the encoding itself changes the pixels.
  if (c.lossless) {
    EXPECT_TRUE(test::same_pixels(img, source));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Webp, WebpFiles,
    ::testing::Values(WebpCase{"lossy", 3, {"-q", "80"}, false},
                      WebpCase{"lossy_alpha", 4, {"-q", "80", "-alpha_q", "100"}, false},
                      WebpCase{"lossless", 3, {"-lossless"}, true},
                      WebpCase{"lossless_alpha", 4, {"-lossless", "-exact"}, true},
                      WebpCase{"lossy_sharp_yuv", 3, {"-q", "60", "-sharp_yuv", "-m", "6"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// img2webp joins two different 30 x 20 frames (seeds 1 and 2) losslessly, so an exact match shows
// decode_webp returned the first frame and not the second or a mix of both.
TEST(Webp, AnimationGivesItsFirstFrame) {
  VELMORA_NEED_TOOL("img2webp");
  test::TempDir dir;
  const RawPixels first = test::photo_like(30, 20, 4, 1);
  const RawPixels second = test::photo_like(30, 20, 4, 2);
  test::write_file(dir.file("1.png"), test::make_png(first));
  test::write_file(dir.file("2.png"), test::make_png(second));
  ASSERT_TRUE(test::run_tool({"img2webp", "-lossless", dir.file("1.png"), dir.file("2.png"),
                              "-o", dir.file("anim.webp")}));
  Raster img = decode_webp(test::read_file(dir.file("anim.webp")), LoadOptions{});
  EXPECT_TRUE(test::same_pixels(img, first));
}

// libwebp's own composition of an animation's first frame (its animation decoder's canvas), as
// RGBA, or as RGB when CHANNELS is 3 (the colour of each canvas pixel).
RawPixels first_frame_by_libwebp(const Bytes& file, int channels) {
  RawPixels out;
  WebPAnimDecoderOptions options;
  // If the options cannot be initialised, the function returns an empty RawPixels rather than a
  // canvas.
  if (!WebPAnimDecoderOptionsInit(&options)) return out;
  // The canvas is always requested at 4 bytes a pixel, whatever CHANNELS is; the copy below drops
  // alpha when only 3 are wanted.
  options.color_mode = MODE_RGBA;
  const WebPData data{file.data(), file.size()};
  WebPAnimDecoder* anim = WebPAnimDecoderNew(&data, &options);
  WebPAnimInfo info;
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  // WebPAnimDecoderGetNext is called once only, so canvas holds the composition after the first
  // frame; if any of these steps fails, out stays empty.
  if (anim && WebPAnimDecoderGetInfo(anim, &info) &&
      WebPAnimDecoderGetNext(anim, &canvas, &timestamp)) {
    out = RawPixels{int(info.canvas_width), int(info.canvas_height), channels, {}};
    // Example: a 30 x 20 canvas with CHANNELS 3 gives 600 pixels read at a stride of 4, with 3
    // bytes of each appended, 1800 bytes in all.
    for (size_t i = 0; i < size_t(info.canvas_width) * info.canvas_height; ++i) {
      out.data.insert(out.data.end(), canvas + 4 * i, canvas + 4 * i + channels);
    }
  }
  // The canvas belongs to the decoder, so out must be filled before this delete.
  WebPAnimDecoderDelete(anim);
  return out;
}

// The first frame is decoded straight into its place on the canvas: it must give what libwebp's
// animation decoder composes, the canvas it leaves uncovered included.
TEST(Webp, FirstFrameAtAnOffsetMatchesLibwebpsComposition) {
  VELMORA_NEED_TOOL("cwebp");
  VELMORA_NEED_TOOL("webpmux");
  // The first frame is 12 x 8 and placed at an offset; the second is 30 x 20 at the origin.
  struct Case {
    const char* name;
    int channels;  // of the frames, and of the raster
    std::vector<std::string> options;  // cwebp's
    // Example: "+100+4+6" shows the frame for 100 ms with its top-left corner at x 4, y 6, so the
    // 12 x 8 frame covers columns 4 to 15 and rows 6 to 13 of a 30 x 20 canvas. WebP stores
    // offsets halved, so X and Y here are even.
    const char* offset;                // webpmux's +DURATION+X+Y of the first frame
  } cases[] = {
      {"lossless_alpha", 4, {"-lossless", "-exact"}, "+100+4+6"},
      {"lossy_opaque", 3, {"-q", "80"}, "+100+10+2"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    test::write_file(dir.file("1.png"), test::make_png(test::photo_like(12, 8, c.channels, 3)));
    test::write_file(dir.file("2.png"), test::make_png(test::photo_like(30, 20, c.channels, 4)));
    // Each frame is encoded on its own with the case's options, giving 1.webp and 2.webp for
    // webpmux.
    for (const char* n : {"1", "2"}) {
      std::vector<std::string> make{"cwebp", "-quiet"};
      make.insert(make.end(), c.options.begin(), c.options.end());
      make.insert(make.end(), {dir.file(std::string(n) + ".png"), "-o", dir.file(std::string(n) + ".webp")});
      ASSERT_TRUE(test::run_tool(make)) << c.name;
    }
    // The second frame, 30 x 20 at +0+0, gives the canvas the size the checks below expect. The
    // first frame covers only part of that canvas.
    ASSERT_TRUE(test::run_tool({"webpmux", "-frame", dir.file("1.webp"), c.offset, "-frame",
                                dir.file("2.webp"), "+100+0+0", "-o", dir.file("anim.webp")}))
        << c.name;
    const Bytes file = test::read_file(dir.file("anim.webp"));
    Raster img = decode_webp(file, LoadOptions{});
    // The raster's channel count follows the frames', and the reference is built with the same
    // count, so the lossy opaque case is compared as RGB.
    EXPECT_EQ(img.channels(), c.channels) << c.name;
    EXPECT_EQ(img.width, 30) << c.name;
    EXPECT_EQ(img.height, 20) << c.name;
    EXPECT_TRUE(test::same_pixels(img, first_frame_by_libwebp(file, c.channels))) << c.name;
  }
}

// Three webpmux -set runs add an EXIF block with orientation 6, an ICC chunk and an XMP chunk,
// each run writing a new file from the previous one. The chunks must come back byte for byte, and
// the orientation must be reported but not applied.
TEST(Webp, MetadataChunksAndOrientation) {
  VELMORA_NEED_TOOL("cwebp");
  VELMORA_NEED_TOOL("webpmux");
  test::TempDir dir;
  test::write_file(dir.file("in.png"), test::make_png(test::photo_like(16, 8, 3)));
  ASSERT_TRUE(test::run_tool({"cwebp", "-quiet", "-lossless", dir.file("in.png"), "-o", dir.file("a.webp")}));
  const Bytes exif = test::exif_with_orientation(6, true);
  // Plain text rather than a profile: the test expects these bytes back unchanged, not checked as
  // a profile.
  const Bytes icc = {'n', 'o', 't', ' ', 'c', 'h', 'e', 'c', 'k', 'e', 'd'};
  const Bytes xmp = {'<', 'x', '/', '>'};
  test::write_file(dir.file("exif"), exif);
  test::write_file(dir.file("icc"), icc);
  test::write_file(dir.file("xmp"), xmp);
  ASSERT_TRUE(test::run_tool({"webpmux", "-set", "exif", dir.file("exif"), dir.file("a.webp"), "-o", dir.file("b.webp")}));
  ASSERT_TRUE(test::run_tool({"webpmux", "-set", "icc", dir.file("icc"), dir.file("b.webp"), "-o", dir.file("c.webp")}));
  ASSERT_TRUE(test::run_tool({"webpmux", "-set", "xmp", dir.file("xmp"), dir.file("c.webp"), "-o", dir.file("d.webp")}));

  Raster img = decode_webp(test::read_file(dir.file("d.webp")), LoadOptions{});
  EXPECT_EQ(img.metadata.exif, exif);
  EXPECT_EQ(img.metadata.icc_profile, icc);
  EXPECT_EQ(img.metadata.xmp, xmp);
  // The orientation is reported but not applied, so the pixels compared below are the 16 x 8
  // source as stored, not a turned 8 x 16.
  EXPECT_EQ(img.metadata.orientation, 6);
  EXPECT_FALSE(img.metadata.orientation_applied);
  EXPECT_TRUE(test::same_pixels(img, test::photo_like(16, 8, 3)));
}

// A VP8L header of 16384 x 16384 (the largest side WebP allows) in front of no picture data.
Bytes oversized_lossless() {
  // VP8L stores each side less one in 14 bits, so 16383 here stands for 16384.
  const uint32_t w = 16384 - 1, h = 16384 - 1;
  // The width sits in bits 0 to 13 and the height in bits 14 to 27, so bits is 0x0FFFFFFF and its
  // top four bits stay 0.
  const uint32_t bits = w | h << 14;  // alpha hint and version 0 in the top bits
  // 0x2F is the VP8L signature byte; the four header bytes follow low first (FF FF FF 0F), then
  // three zero bytes in place of picture data.
  Bytes vp8l = {0x2F, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24), 0, 0, 0};
  // The chunk size fits its low byte (8), and the RIFF size is patched in below.
  Bytes f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
             uint8_t(vp8l.size()), 0, 0, 0};
  f.insert(f.end(), vp8l.begin(), vp8l.end());
  // The RIFF size counts everything after its first 8 bytes: 4 for "WEBP", 8 for the chunk header
  // and 8 of payload, 20 in all. Only the low two bytes are written, and bytes 6 and 7 stay 0.
  const uint32_t riff = uint32_t(f.size() - 8);
  f[4] = uint8_t(riff);
  f[5] = uint8_t(riff >> 8);
  return f;
}

// Three inputs must each fail as an invalid graphic whose message starts with "webp: ": a real
// file cut to two thirds, only its first 12 bytes (the RIFF header and "WEBP"), and a PNG.
TEST(Webp, DamagedFilesFailAsWebp) {
  VELMORA_NEED_TOOL("cwebp");
  test::TempDir dir;
  test::write_file(dir.file("in.png"), test::make_png(test::photo_like(64, 64, 3)));
  ASSERT_TRUE(test::run_tool({"cwebp", "-quiet", "-q", "90", dir.file("in.png"), "-o", dir.file("a.webp")}));
  const Bytes good = test::read_file(dir.file("a.webp"));
  // Example: a 300-byte file keeps its first 200 bytes.
  const Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 2 / 3));
  const Bytes header_only(good.begin(), good.begin() + 12);
  const Bytes png = test::make_png(test::photo_like(4, 4, 3));
  for (const Bytes* f : {&cut, &header_only, &png}) {
    const std::string message = test::invalid_graphic_message([&] { decode_webp(*f, LoadOptions{}); });
    // rfind from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(message.rfind("webp: ", 0), 0u) << message;
  }
}

// 16384 x 16384 is 268435456 pixels, 768 MiB even at 3 bytes a pixel, far over the 64 MiB limit.
// The file has no pixel data, so EOutOfMemory must come from the declared size alone.
TEST(Webp, DeclaredSizeOverTheLimitFailsBeforeDecoding) {
  LoadOptions small;
  small.max_raster_bytes = size_t{64} << 20;
  EXPECT_THROW(decode_webp(oversized_lossless(), small), EOutOfMemory);
}

}  // namespace
}  // namespace velmora
