// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding only what the output needs (Settings::fast_decode): the engine asks the decoder for a
// reduced scale by the target the size rule gives the picture, which the decoder knows only once
// it has read the header. The output must have exactly the size of the full-size path's, its
// pixels only slightly different (photos above 40 dB, rings scaled down without false rings), and
// nothing may change for formats without a reduced scale or for the picture the window keeps.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/job.h"
#include "engine/run.h"
#include "picture/decoders.h"
#include "picture/graphic.h"
#include "tests/reference_tools.h"
#include "tests/support/test_support.h"

namespace velmora::engine {
namespace {

using test::Bytes;
using test::TempDir;

struct Prepared {
  PreparedFile file;
  Size loaded;  // the picture the load left in IN
};

// One file through the engine's steps, with fast decoding on or off.
Prepared prepare(const std::string& path, SizeRule rule, bool fast) {
  JobSettings settings;
  settings.size = rule;
  settings.user.fast_decode = fast;
  TImage in, out;
  Prepared p;
  p.file = prepare_file({path, path + ".out"}, settings, in, out);
  p.loaded = {in.picture().width(), in.picture().height()};
  return p;
}

const Raster& output_of(const Prepared& p) { return p.file.picture->raster(); }

SizeRule exact(int32_t w, int32_t h) { return {.mode = SizeMode::kExact, .width = w, .height = h}; }
SizeRule percent(int32_t p) { return {.mode = SizeMode::kPercent, .percent = p}; }
SizeRule fit(int32_t w, int32_t h, bool shrink_only = false) {
  return {.mode = SizeMode::kFit, .width = w, .height = h, .shrink_only = shrink_only};
}
SizeRule fill(int32_t w, int32_t h, CropAnchor anchor = CropAnchor::kCentre) {
  return {.mode = SizeMode::kFill, .width = w, .height = h, .anchor = anchor};
}
SizeRule pad(int32_t w, int32_t h) { return {.mode = SizeMode::kPad, .width = w, .height = h}; }

// Every size rule, on pictures stored landscape and seen portrait: the fast path writes exactly
// the size of the full-size path, from a smaller decode where the target leaves room for one,
// and from the full size where it does not.
TEST(FastDecode, OutputHasTheSizeOfTheFullSizePath) {
  TempDir dir;
  const Bytes photo = test::make_jpeg(test::photo_like(1203, 803, 3, 4), 90);
  const std::string upright = dir.file("upright.jpg");
  const std::string turned = dir.file("turned.jpg");  // EXIF 6: seen 803 x 1203
  test::write_file(upright, photo);
  test::write_file(turned, test::with_exif_orientation(photo, 6));
  const std::string raw = dir.file("camera.dng");
  ASSERT_FALSE(test::write_dng(raw, 400, 300, ORIENTATION_TOPLEFT).empty());
  const std::string raw_turned = dir.file("turned.dng");  // seen 300 x 400
  ASSERT_FALSE(test::write_dng(raw_turned, 400, 300, ORIENTATION_RIGHTTOP).empty());
  struct Case {
    const char* name;
    std::string path;
    SizeRule rule;
    Size want;
    Size loaded;  // what the fast path decodes
  };
  const Case cases[] = {
      {"exact, a quarter", upright, exact(150, 100), {150, 100}, {301, 201}},
      {"exact, a half", upright, exact(300, 200), {300, 200}, {602, 402}},
      {"exact, too big to reduce", upright, exact(700, 100), {700, 100}, {1203, 803}},
      {"percent", upright, percent(10), {120, 80}, {301, 201}},
      {"percent of the picture as seen", turned, percent(20), {160, 240}, {402, 602}},
      {"fit, as seen", turned, fit(200, 200), {133, 200}, {402, 602}},
      {"fit, shrink only, fits already", upright, fit(2000, 2000, true), {1203, 803}, {1203, 803}},
      {"percent 100", upright, percent(100), {1203, 803}, {1203, 803}},
      // A fill scales the whole picture until it covers the box; a pad only until it fits, so
      // its margins need no pixels.
      {"fill", upright, fill(150, 150), {150, 150}, {602, 402}},
      {"fill around the detail", upright, fill(150, 150, CropAnchor::kSmart), {150, 150}, {602, 402}},
      {"pad", upright, pad(300, 300), {300, 300}, {602, 402}},
      {"raw at half size", raw, exact(100, 75), {100, 75}, {200, 150}},
      {"raw, percent of the picture as seen", raw_turned, percent(25), {75, 100}, {150, 200}},
      {"raw, too big for half size", raw, exact(101, 75), {101, 75}, {400, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Prepared full = prepare(c.path, c.rule, false);
    const Prepared fast = prepare(c.path, c.rule, true);
    ASSERT_EQ(full.file.outcome.kind, Outcome::kWritten) << full.file.outcome.reason;
    ASSERT_EQ(fast.file.outcome.kind, Outcome::kWritten) << fast.file.outcome.reason;
    EXPECT_EQ(full.file.outcome.size, c.want);
    EXPECT_EQ(fast.file.outcome.size, c.want);
    EXPECT_EQ(output_of(fast).width, c.want.width);
    EXPECT_EQ(output_of(fast).height, c.want.height);
    EXPECT_EQ(fast.loaded, c.loaded);
    EXPECT_EQ(fast.file.reduced, !(c.loaded == full.loaded));
    EXPECT_FALSE(full.file.reduced);
  }
}

// Where nothing is decoded at a reduced scale (a format without one, a target the full size is
// needed for), the fast path writes the full-size path's bytes.
TEST(FastDecode, WithoutAReducedScaleTheBytesAreTheFullSizePaths) {
  TempDir dir;
  const std::string png = dir.file("a.png");
  test::write_file(png, test::make_png(test::photo_like(640, 480, 3, 2)));
  const std::string jpeg = dir.file("a.jpg");
  test::write_file(jpeg, test::make_jpeg(test::photo_like(640, 480, 3, 2), 90));
  struct Case {
    const std::string& path;
    SizeRule rule;
  };
  for (const Case& c : {Case{png, exact(80, 60)}, Case{jpeg, exact(200, 150)}, Case{jpeg, percent(50)}}) {
    SCOPED_TRACE(c.path);
    const Prepared full = prepare(c.path, c.rule, false);
    const Prepared fast = prepare(c.path, c.rule, true);
    ASSERT_EQ(fast.file.outcome.kind, Outcome::kWritten);
    EXPECT_FALSE(fast.file.reduced);
    EXPECT_EQ(fast.file.bytes, full.file.bytes);
  }
}

// Photo-like pictures made smaller by each reduced scale: the written pictures stay above 40 dB
// against the full-size path's (a camera raw file at half size too).
TEST(FastDecode, PhotosStayCloseToTheFullSizePath) {
  TempDir dir;
  const std::string jpeg = dir.file("photo.jpg");
  test::write_file(jpeg, test::make_jpeg(test::photo_like(1600, 1200, 3, 6), 90));
  const std::string raw = dir.file("camera.dng");
  ASSERT_FALSE(test::write_dng(raw, 800, 600, ORIENTATION_TOPLEFT).empty());
  struct Case {
    const std::string& path;
    SizeRule rule;
  };
  // The crop of a fill is worked out on the full-size picture and carried over onto the smaller
  // one: a crop window off by its scale would show another part of the photo.
  for (const Case& c : {Case{jpeg, exact(400, 300)}, Case{jpeg, exact(200, 150)},
                        Case{jpeg, exact(100, 75)}, Case{raw, exact(200, 150)},
                        Case{jpeg, fill(120, 300)}, Case{jpeg, fill(300, 60)},
                        Case{jpeg, pad(300, 300)}}) {
    SCOPED_TRACE(c.path + " to " + std::to_string(c.rule.width) + " x " + std::to_string(c.rule.height));
    const Prepared full = prepare(c.path, c.rule, false);
    const Prepared fast = prepare(c.path, c.rule, true);
    ASSERT_EQ(fast.file.outcome.kind, Outcome::kWritten);
    ASSERT_TRUE(fast.file.reduced);
    EXPECT_GE(test::psnr(output_of(fast), output_of(full)), 40.0);
  }
}

// A zone plate: rings whose frequency grows from nothing at the centre to the picture's limit at
// its edge. Scaled to a quarter, the rings finer than the output can show must average away;
// what is left of them in the outer ring of the output is aliasing (false rings), which the fast
// path must not add to what the full-size path leaves.
TEST(FastDecode, ZonePlateAtAQuarterGainsNoAliasing) {
  constexpr int kSide = 1024;
  TempDir dir;
  const std::string path = dir.file("plate.jpg");
  test::write_file(path, test::make_jpeg(test::zone_plate(kSide), 95));
  constexpr int kOut = kSide / 4;
  // The output's limit, an eighth of a cycle a source pixel, lies at output radius kOut / 8; from
  // 1.5 times that on, to the inscribed circle, nothing but the mean gray should be left.
  auto aliasing = [&](const Raster& r) { return test::ring_rms(r, kOut * 1.5 / 8, kOut / 2.0); };
  // Inside half the output's limit the rings must stay as the full-size path draws them.
  auto passband_difference = [&](const Raster& a, const Raster& b) {
    double sum2 = 0;
    int n = 0;
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        if (std::hypot(x + 0.5 - kOut / 2.0, y + 0.5 - kOut / 2.0) > kOut / 16.0) continue;
        const double d = double(a.row(y)[x * 3 + 1]) - double(b.row(y)[x * 3 + 1]);
        sum2 += d * d;
        ++n;
      }
    }
    return std::sqrt(sum2 / n);
  };
  const Prepared full = prepare(path, exact(kOut, kOut), false);
  const Prepared fast = prepare(path, exact(kOut, kOut), true);
  ASSERT_TRUE(fast.file.reduced);
  const double from_full = aliasing(output_of(full));
  const double from_fast = aliasing(output_of(fast));
  EXPECT_LE(from_fast, from_full * 1.1 + 0.5) << "full-size path " << from_full;
  EXPECT_LE(passband_difference(output_of(fast), output_of(full)), 2.0);
}

// The window's batch keeps the last file's picture in its holder for its size commands: with fast
// decoding it is still the full-size picture.
TEST(FastDecode, ThePictureKeptForTheWindowIsTheFullSizeOne) {
  TempDir src, dst;
  const std::string path = src.file("photo.jpg");
  test::write_file(path, test::make_jpeg(test::photo_like(800, 600, 3, 3), 90));
  JobSettings settings;
  settings.size = exact(100, 75);
  settings.user.fast_decode = true;
  RunOptions options;
  options.workers = 1;
  options.keep_last_loaded = true;
  engine::Run run({{path, output_path(dst.path().string(), "photo.jpg")}}, settings, options);
  run.wait();
  ASSERT_EQ(run.outcome(0).kind, Outcome::kWritten);
  std::unique_ptr<TGraphic> kept = run.take_last_loaded();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->raster().width, 800);
  EXPECT_EQ(kept->raster().height, 600);
}

}  // namespace
}  // namespace velmora::engine
