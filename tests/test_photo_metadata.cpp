// SPDX-License-Identifier: GPL-3.0-or-later
// Photos as cameras write them: the EXIF orientation turns the picture upright after loading, and
// what the file says about itself is carried into an output under the user's choice. The files
// are made by exiftool, the outputs read back by it: never by the code under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "engine/settings.h"
#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/exif_orientation.h"
#include "picture/jpeg_encoder.h"
#include "picture/metadata.h"
#include "picture/orientation.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

bool exiftool_available() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

std::string quoted(const std::string& s) { return "'" + s + "'"; }

void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// What exiftool reads in a file: tag name to value, "-" for a tag it does not find.
struct Tags {
  std::map<std::string, std::string> values;
  std::string operator[](const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? "-" : it->second;
  }
};

// exiftool's reading of FILE (-n: numbers as numbers, -s: short tag names, -G0: groups).
Tags read_tags(const std::string& file) {
  Tags tags;
  const std::string cmd = "exiftool -n -s -s -G0 -a " + quoted(file) + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  if (!pipe) return tags;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // "[GROUP] Name: value"
    const size_t close = s.find("] ");
    const size_t colon = s.find(": ", close == std::string::npos ? 0 : close);
    if (close == std::string::npos || colon == std::string::npos) continue;
    tags.values.emplace(s.substr(close + 2, colon - close - 2), s.substr(colon + 2));
  }
  return tags;
}

// An upright picture of 16 x 16 blocks of distinct flat colours, which JPEG keeps almost exactly
// at full quality: any pixel put in the wrong place shows as a large difference.
test::RawPixels blocks(int w, int h) {
  test::RawPixels p;
  p.width = w;
  p.height = h;
  p.channels = 3;
  p.data.resize(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int bx = x / 16, by = y / 16;
      uint8_t* px = &p.data[(size_t(y) * size_t(w) + size_t(x)) * 3];
      px[0] = uint8_t(30 + 50 * bx);
      px[1] = uint8_t(30 + 60 * by);
      px[2] = uint8_t((bx * 7 + by * 3) % 4 * 60);
    }
  }
  return p;
}

// Where the stored pixel (SX, SY) lies in the picture as seen (W x H), from the orientation tag's
// definition: the sides of the picture as seen that the stored first row and first column show
// (1 top/left, 2 top/right, 3 bottom/right, 4 bottom/left, 5 left/top, 6 right/top,
// 7 right/bottom, 8 left/bottom).
void visual_position(int orientation, int sx, int sy, int w, int h, int* vx, int* vy) {
  switch (orientation) {
    case 1: *vx = sx, *vy = sy; break;
    case 2: *vx = w - 1 - sx, *vy = sy; break;
    case 3: *vx = w - 1 - sx, *vy = h - 1 - sy; break;
    case 4: *vx = sx, *vy = h - 1 - sy; break;
    case 5: *vx = sy, *vy = sx; break;
    case 6: *vx = w - 1 - sy, *vy = sx; break;
    case 7: *vx = w - 1 - sy, *vy = h - 1 - sx; break;
    default: *vx = sy, *vy = h - 1 - sx; break;
  }
}

// Moves every pixel of FROM (stored: W x H, or H x W for 5 to 8) to or from its place as seen.
test::RawPixels remap(const uint8_t* from, int w, int h, int orientation, bool to_visual) {
  const bool swapped = orientation >= 5;
  const int sw = swapped ? h : w, sh = swapped ? w : h;
  test::RawPixels out;
  out.width = to_visual ? w : sw;
  out.height = to_visual ? h : sh;
  out.channels = 3;
  out.data.resize(size_t(w) * size_t(h) * 3);
  for (int sy = 0; sy < sh; ++sy) {
    for (int sx = 0; sx < sw; ++sx) {
      int vx, vy;
      visual_position(orientation, sx, sy, w, h, &vx, &vy);
      const size_t s = (size_t(sy) * size_t(sw) + size_t(sx)) * 3;
      const size_t v = (size_t(vy) * size_t(w) + size_t(vx)) * 3;
      if (to_visual) std::memcpy(&out.data[v], from + s, 3);
      else std::memcpy(&out.data[s], from + v, 3);
    }
  }
  return out;
}

int max_difference(const Raster& r, const test::RawPixels& p) {
  int worst = 0;
  for (size_t i = 0; i < p.data.size(); ++i) {
    worst = std::max(worst, std::abs(int(r.pixels.data()[i]) - int(p.data[i])));
  }
  return worst;
}

TEST(Orientation, EveryExifOrientationLoadsUpright) {
  if (!exiftool_available()) GTEST_SKIP() << "exiftool is not on PATH (libimage-exiftool-perl)";
  const test::RawPixels upright = blocks(64, 48);
  test::TempDir dir;
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const std::string file = dir.file("o" + std::to_string(o) + ".jpg");
    test::write_file(file, test::make_jpeg(remap(upright.data.data(), 64, 48, o, false), 95));
    run("exiftool -n -Orientation=" + std::to_string(o) + " -overwrite_original " + quoted(file));

    TPicture picture;
    LoadOptions options;
    options.apply_orientation = true;
    picture.load_from_file(file, options);
    const Raster& r = picture.graphic()->raster();
    ASSERT_EQ(r.width, 64);
    ASSERT_EQ(r.height, 48);
    EXPECT_EQ(r.metadata.orientation, 1);
    // Without the step the decoder's own pixels stay as stored; moved to their places as seen
    // they are exactly the upright picture.
    TPicture as_stored;
    as_stored.load_from_file(file);
    ASSERT_EQ(as_stored.width(), o >= 5 ? 48 : 64);
    const test::RawPixels expected =
        remap(as_stored.graphic()->raster().pixels.data(), 64, 48, o, true);
    EXPECT_EQ(max_difference(r, expected), 0);
    // And they show the picture that was stored, give or take JPEG's rounding.
    EXPECT_LE(max_difference(r, upright), 60);
  }
}

TEST(Orientation, PngExifChunkTurnsThePictureUpright) {
  if (!exiftool_available()) GTEST_SKIP() << "exiftool is not on PATH (libimage-exiftool-perl)";
  const test::RawPixels upright = test::photo_like(20, 12);
  test::TempDir dir;
  for (int o : {3, 6, 8}) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    const std::string file = dir.file("o" + std::to_string(o) + ".png");
    test::write_file(file, test::make_png(remap(upright.data.data(), 20, 12, o, false)));
    run("exiftool -n -Orientation=" + std::to_string(o) + " -overwrite_original " + quoted(file));
    TPicture picture;
    LoadOptions options;
    options.apply_orientation = true;
    picture.load_from_file(file, options);
    const Raster& r = picture.graphic()->raster();
    ASSERT_EQ(r.width, 20);
    ASSERT_EQ(r.height, 12);
    EXPECT_EQ(max_difference(r, upright), 0);
  }
}

TEST(Orientation, MaskTurnsWithThePixels) {
  // 3 x 2 with one masked pixel at the top right; a quarter turn clockwise puts it at the bottom
  // right of the 2 x 3 result.
  Raster r = Raster::allocate(3, 2, PixelFormat::kRgb24, 1 << 20);
  r.allocate_mask();
  r.mask_row(0)[2] = 1;
  r.row(0)[6] = 200;
  apply_orientation(r, 6, 1 << 20);
  ASSERT_EQ(r.width, 2);
  ASSERT_EQ(r.height, 3);
  EXPECT_EQ(r.mask_row(2)[1], 1);
  EXPECT_EQ(r.row(2)[3], 200);
  int masked = 0;
  for (size_t i = 0; i < r.mask.size(); ++i) masked += r.mask.data()[i] != 0;
  EXPECT_EQ(masked, 1);
}

TEST(Orientation, QuarterTurnPastTheLimitLeavesThePictureAsItWas) {
  Raster r = Raster::allocate(40, 10, PixelFormat::kRgb24, 1 << 20);
  r.metadata.orientation = 6;
  EXPECT_THROW(apply_orientation(r, 6, 100), EOutOfMemory);
  EXPECT_EQ(r.width, 40);
  EXPECT_EQ(r.height, 10);
  EXPECT_EQ(r.metadata.orientation, 6);
}

// A camera-like photo: orientation 6, camera, dates, GPS, a thumbnail, XMP with a city and IPTC
// with a city and keywords.
std::string tagged_photo(const test::TempDir& dir) {
  const std::string file = dir.file("camera.jpg");
  test::write_file(file, test::make_jpeg(test::photo_like(96, 64), 85));
  const std::string thumb = dir.file("thumb.jpg");
  test::write_file(thumb, test::make_jpeg(test::photo_like(16, 16), 85));
  run("exiftool -n -overwrite_original -Orientation=6 -Make=Velmora-Test -Model=Cam1 "
      "'-DateTimeOriginal=2024:05:06 07:08:09' -ExifImageWidth=96 -ExifImageHeight=64 "
      "-GPSLatitude=48.8 -GPSLatitudeRef=N -GPSLongitude=2.3 -GPSLongitudeRef=E "
      "-XMP-photoshop:City=Paris -XMP-dc:Creator=Someone -IPTC:City=Paris "
      "-IPTC:Keywords=holiday -IPTC:CopyrightNotice=Mine " +
      quoted(file));
  run("exiftool -overwrite_original '-ThumbnailImage<=" + thumb + "' " + quoted(file));
  return file;
}

// The picture of SOURCE turned upright and shrunk to W x H (the content does not matter here),
// written with the metadata POLICY keeps.
std::string write_output(const test::TempDir& dir, const std::string& source, MetadataPolicy policy,
                         int32_t w, int32_t h) {
  const test::Bytes bytes = test::read_file(source);
  const Raster decoded = decode_jpeg(ByteView(bytes.data(), bytes.size()), LoadOptions{});
  Raster out = Raster::allocate(w, h, PixelFormat::kRgb24, 1 << 24);
  out.metadata = metadata_for_output(decoded.metadata, policy, w, h);
  const std::string file = dir.file(std::string("out-") + metadata_policy_name(policy) + ".jpg");
  const auto encoded = encode_jpeg(out, JpegSettings{});
  test::write_file(file, test::Bytes(encoded.begin(), encoded.end()));
  return file;
}

TEST(Metadata, KeptAsChosenAndMadeTrueForTheNewFile) {
  if (!exiftool_available()) GTEST_SKIP() << "exiftool is not on PATH (libimage-exiftool-perl)";
  test::TempDir dir;
  const std::string source = tagged_photo(dir);
  {
    auto t = read_tags(source);
    ASSERT_EQ(t["GPSLatitude"], "48.8") << "the fixture was not tagged";
    ASSERT_NE(t["ThumbnailLength"], "-");
  }

  auto all = read_tags(write_output(dir, source, MetadataPolicy::kAll, 40, 60));
  EXPECT_EQ(all["Make"], "Velmora-Test");
  EXPECT_EQ(all["DateTimeOriginal"], "2024:05:06 07:08:09");
  EXPECT_EQ(all["Orientation"], "1");
  EXPECT_EQ(all["ExifImageWidth"], "40");
  EXPECT_EQ(all["ExifImageHeight"], "60");
  EXPECT_EQ(all["ThumbnailLength"], "-") << "the stale thumbnail stays";
  EXPECT_EQ(all["GPSLatitude"], "48.8");
  EXPECT_EQ(all["City"], "Paris");
  EXPECT_EQ(all["Keywords"], "holiday");
  EXPECT_EQ(all["Creator"], "Someone");

  auto nolocation = read_tags(write_output(dir, source, MetadataPolicy::kNoLocation, 40, 60));
  EXPECT_EQ(nolocation["Make"], "Velmora-Test");
  EXPECT_EQ(nolocation["Orientation"], "1");
  EXPECT_EQ(nolocation["GPSLatitude"], "-");
  EXPECT_EQ(nolocation["GPSLongitude"], "-");
  EXPECT_EQ(nolocation["City"], "-") << "neither XMP's nor IPTC's city stays";
  EXPECT_EQ(nolocation["Keywords"], "holiday");
  EXPECT_EQ(nolocation["CopyrightNotice"], "Mine");
  EXPECT_EQ(nolocation["Creator"], "Someone");

  auto none = read_tags(write_output(dir, source, MetadataPolicy::kNone, 40, 60));
  EXPECT_EQ(none["Make"], "-");
  EXPECT_EQ(none["Keywords"], "-");
  EXPECT_EQ(none["Creator"], "-");
}

TEST(Metadata, DamagedBlocksAreLeftOutNotCopied) {
  PictureMetadata source;
  source.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0xff, 0xff};  // an IFD of 65535 entries, cut off
  source.xmp = {'<', 'x', ':', 'x'};
  source.iptc = {0x1c, 2, 90, 0xff, 0xff};
  const PictureMetadata out = metadata_for_output(source, MetadataPolicy::kAll, 10, 10);
  EXPECT_TRUE(out.xmp.empty());
  EXPECT_TRUE(out.iptc.empty());
  EXPECT_EQ(exif_orientation(source.exif), 0);
}

TEST(Settings, ColourTexts) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t colour;
  } cases[] = {
      {"white", true, 0xffffff}, {"#ff8000", true, 0xff8000}, {"FF8000", true, 0xff8000},
      {"255,128,0", true, 0xff8000}, {"0,0,0", true, 0},      {"#ff80", false, 0},
      {"256,0,0", false, 0},     {"1,2", false, 0},          {"1,,2", false, 0},
      {"", false, 0},            {"#gg0000", false, 0},      {"purple", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t colour = 0x123456;
    EXPECT_EQ(engine::parse_colour(c.text, &colour), c.ok);
    if (c.ok) {
      EXPECT_EQ(colour, c.colour);
      EXPECT_TRUE(engine::parse_colour(engine::colour_text(colour), &colour));
      EXPECT_EQ(colour, c.colour);
    }
  }
}

}  // namespace
}  // namespace velmora
