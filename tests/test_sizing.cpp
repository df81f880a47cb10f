// SPDX-License-Identifier: GPL-3.0-or-later
// Sizing modes: (source size, rule) -> crop window, stretched size, canvas and placement, as
// tables; and the detail search that places a "smart" crop.
#include <gtest/gtest.h>

#include <vector>

#include "engine/size_picture.h"
#include "engine/size_rule.h"
#include "engine/sizing.h"
#include "picture/detail.h"
#include "picture/errors.h"
#include "picture/stretch.h"
#include "tests/support/test_support.h"

namespace velmora {

namespace engine {
void PrintTo(const SizingPlan& p, std::ostream* os) {
  *os << "crop (" << p.crop.x << ", " << p.crop.y << ") " << p.crop.width << "x" << p.crop.height
      << ", scaled " << p.scaled_width << "x" << p.scaled_height << ", canvas " << p.canvas_width
      << "x" << p.canvas_height << " at (" << p.offset_x << ", " << p.offset_y << ")";
}
}  // namespace engine

namespace {

using engine::plan_sizing;
using engine::SizeMode;
using engine::SizingPlan;
using engine::SizeRule;
using M = SizeMode;

// A rule of one of the edge modes, to N.
SizeRule edge(SizeMode mode, int n) { return {.mode = mode, .edge = n}; }

// A plan that uses the whole source, stretched to W x H with nothing around it.
SizingPlan whole(int sw, int sh, int w, int h) { return {{0, 0, sw, sh}, w, h, w, h, 0, 0}; }

struct Case {
  const char* name;
  int sw, sh;
  SizeRule rule;
  SizingPlan expected;
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " (" << c.sw << "x" << c.sh << ")");
    EXPECT_EQ(plan_sizing(c.sw, c.sh, c.rule), c.expected);
  }
}

TEST(Sizing, ModesThatScaleTheWholePicture) {
  run({
      {"stretch: exactly the target, proportions not kept", 100, 50, {M::kExact, 50, 50}, whole(100, 50, 50, 50)},
      {"stretch enlarges", 10, 10, {M::kExact, 640, 480}, whole(10, 10, 640, 480)},
      {"stretch: negative sides count as 0", 10, 10, {M::kExact, -4, 7}, whole(10, 10, 0, 7)},
      {"stretch of nothing: the black canvas", 0, 0, {M::kExact, 640, 480}, whole(0, 0, 640, 480)},
      {"fit a portrait into landscape: height bound", 3000, 4000, {M::kFit, 800, 600}, whole(3000, 4000, 450, 600)},
      {"fit a landscape: width bound", 4000, 3000, {M::kFit, 800, 800}, whole(4000, 3000, 800, 600)},
      {"fit rounds the side that follows to nearest", 1000, 333, {M::kFit, 100, 100}, whole(1000, 333, 100, 33)},
      {"fit enlarges", 40, 30, {M::kFit, 800, 800}, whole(40, 30, 800, 600)},
      {"fit: a hair-thin picture keeps one pixel", 10000, 1, {M::kFit, 100, 100}, whole(10000, 1, 100, 1)},
      {"fit of nothing", 0, 5, {M::kFit, 100, 100}, whole(0, 5, 0, 0)},
      {"long edge of a portrait", 3000, 4000, edge(M::kLongEdge, 1000), whole(3000, 4000, 750, 1000)},
      {"long edge of a square", 500, 500, edge(M::kLongEdge, 100), whole(500, 500, 100, 100)},
      {"short edge of a portrait", 3000, 4000, edge(M::kShortEdge, 600), whole(3000, 4000, 600, 800)},
      {"short edge of a landscape", 4000, 3000, edge(M::kShortEdge, 600), whole(4000, 3000, 800, 600)},
      {"width, the height follows", 1920, 1080, edge(M::kWidth, 1280), whole(1920, 1080, 1280, 720)},
      {"height, the width follows", 1920, 1080, edge(M::kHeight, 100), whole(1920, 1080, 178, 100)},
      {"width 0 gives nothing", 1920, 1080, edge(M::kWidth, 0), whole(1920, 1080, 0, 0)},
  });
}

TEST(Sizing, FillCropsWhatOverflowsAroundTheCentre) {
  run({
      {"a landscape into a square: the sides cut", 400, 300, {M::kFill, 100, 100},
       {{50, 0, 300, 300}, 100, 100, 100, 100, 0, 0}},
      {"a portrait into landscape: top and bottom cut", 300, 400, {M::kFill, 800, 600},
       {{0, 87, 300, 225}, 800, 600, 800, 600, 0, 0}},
      {"same proportions: nothing cut", 4000, 3000, {M::kFill, 800, 600}, whole(4000, 3000, 800, 600)},
      {"an odd margin goes to the far side", 11, 10, {M::kFill, 10, 10},
       {{0, 0, 10, 10}, 10, 10, 10, 10, 0, 0}},
      {"fill of nothing: the black canvas", 0, 0, {M::kFill, 64, 48}, {{}, 64, 48, 64, 48, 0, 0}},
  });
}

TEST(Sizing, PadCentresTheFittedPictureOnTheCanvas) {
  run({
      {"a portrait on a landscape canvas", 3000, 4000, {M::kPad, 800, 600},
       {{0, 0, 3000, 4000}, 450, 600, 800, 600, 175, 0}},
      {"a landscape on a square canvas", 400, 300, {M::kPad, 100, 100},
       {{0, 0, 400, 300}, 100, 75, 100, 100, 0, 12}},
      {"pad of nothing: the canvas alone", 0, 0, {M::kPad, 10, 20}, {{0, 0, 0, 0}, 0, 0, 10, 20, 0, 0}},
  });
}

TEST(Sizing, ShrinkOnlyKeepsPicturesThatAreSmallEnough) {
  auto shrink = [](SizeRule r) {
    r.shrink_only = true;
    return r;
  };
  run({
      {"stretch: each side at most its source", 300, 200, shrink({M::kExact, 640, 480}), whole(300, 200, 300, 200)},
      {"stretch: a side that must shrink does", 1000, 200, shrink({M::kExact, 640, 480}), whole(1000, 200, 640, 200)},
      {"fit: small enough", 300, 200, shrink({M::kFit, 640, 480}), whole(300, 200, 300, 200)},
      {"fit: exactly the target", 640, 480, shrink({M::kFit, 640, 480}), whole(640, 480, 640, 480)},
      {"fit: too large shrinks as without", 1280, 480, shrink({M::kFit, 640, 480}), whole(1280, 480, 640, 240)},
      {"pad: the picture at its size on the canvas", 300, 200, shrink({M::kPad, 640, 480}),
       {{0, 0, 300, 200}, 300, 200, 640, 480, 170, 140}},
      {"fill: smaller on one side, cropped on the other at its size", 1000, 200, shrink({M::kFill, 640, 480}),
       {{180, 0, 640, 200}, 640, 200, 640, 200, 0, 0}},
      {"fill: smaller on both sides keeps it all", 300, 200, shrink({M::kFill, 640, 480}), whole(300, 200, 300, 200)},
      {"long edge: small enough", 800, 600, shrink(edge(M::kLongEdge, 1024)), whole(800, 600, 800, 600)},
      {"long edge: too long", 2048, 600, shrink(edge(M::kLongEdge, 1024)), whole(2048, 600, 1024, 300)},
      {"short edge: small enough", 2000, 500, shrink(edge(M::kShortEdge, 600)), whole(2000, 500, 2000, 500)},
      {"width: small enough", 500, 9000, shrink(edge(M::kWidth, 600)), whole(500, 9000, 500, 9000)},
      {"height: too high", 500, 9000, shrink(edge(M::kHeight, 900)), whole(500, 9000, 50, 900)},
  });
}

TEST(Sizing, SidesThatDoNotFitThirtyTwoBitsOverflow) {
  EXPECT_THROW(plan_sizing(1, 2000000000, edge(M::kWidth, 2)), EIntOverflow);
  EXPECT_THROW(plan_sizing(2000000000, 1, edge(M::kShortEdge, 2)), EIntOverflow);
  EXPECT_NO_THROW(plan_sizing(2000000000, 1, edge(M::kLongEdge, 2)));
}

TEST(Sizing, TheCropWindowMovesOnlyWithinTheSource) {
  const SizingPlan p = plan_sizing(400, 300, {M::kFill, 100, 100});
  EXPECT_EQ(engine::move_crop(p, 400, 300, 0, 0).crop, (engine::PixelRect{0, 0, 300, 300}));
  EXPECT_EQ(engine::move_crop(p, 400, 300, 70, 5).crop, (engine::PixelRect{70, 0, 300, 300}));
  EXPECT_EQ(engine::move_crop(p, 400, 300, 999, -5).crop, (engine::PixelRect{100, 0, 300, 300}));
}

// A flat grey picture with a noisy square of SIDE at (X, Y).
Raster with_detail_at(int w, int h, int x0, int y0, int side) {
  test::Bytes data(size_t(w) * size_t(h) * 3, 128);
  for (int y = y0; y < y0 + side; ++y)
    for (int x = x0; x < x0 + side; ++x)
      for (int c = 0; c < 3; ++c) data[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = uint8_t((x * 37 + y * 91 + c * 53) % 251);
  return test::image_from(w, h, PixelFormat::kRgb24, data);
}

TEST(Sizing, TheSmartCropFindsTheDetail) {
  struct DetailCase {
    const char* name;
    int w, h, x0, y0, side;
    int window_w, window_h;
    WindowOrigin expected;
    int tolerance;  // the detail's own edges weigh in; on a large picture, also the cells
  } cases[] = {
      {"detail near the right edge: the window stops at the edge", 400, 100, 330, 20, 40, 100, 100, {300, 0}, 1},
      {"detail at the top of a portrait", 60, 300, 10, 5, 30, 60, 60, {0, 0}, 0},
      {"detail off the middle: the window centred on it", 400, 100, 90, 30, 20, 100, 100, {50, 0}, 1},
      {"a large picture, measured on cells", 3000, 600, 2200, 100, 300, 600, 600, {2050, 0}, 6},
      {"nothing anywhere: the centre", 400, 100, 0, 0, 0, 100, 100, {150, 0}, 0},
      {"a window as large as the picture", 50, 40, 10, 10, 5, 50, 40, {0, 0}, 0},
  };
  for (const DetailCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Raster img = with_detail_at(c.w, c.h, c.x0, c.y0, c.side);
    const WindowOrigin at = most_detailed_window(img, c.window_w, c.window_h);
    EXPECT_NEAR(at.x, c.expected.x, c.tolerance);
    EXPECT_NEAR(at.y, c.expected.y, c.tolerance);
  }
}

}  // namespace
}  // namespace velmora

// ---- the rule as the window and the tool make it, and the pictures it gives ----

namespace velmora {
namespace {

using engine::CropAnchor;
using engine::SizeMode;
using engine::SizeRule;
using test::Bytes;

TEST(Sizing, APercentageIsARuleLikeTheOthers) {
  using M = SizeMode;
  auto percent = [](int p, bool shrink) {
    return SizeRule{.mode = M::kPercent, .percent = p, .shrink_only = shrink};
  };
  const struct {
    const char* name;
    int sw, sh;
    SizeRule rule;
    engine::Size expected;
  } cases[] = {
      {"truncated as the window truncates", 333, 201, percent(150, false), {499, 301}},
      {"shrink-only keeps a picture from growing", 333, 201, percent(150, true), {333, 201}},
      {"shrink-only lets it shrink", 640, 480, percent(33, true), {211, 158}},
      {"0 %", 640, 480, percent(0, false), {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine::target_size(c.rule, c.sw, c.sh), c.expected);
  }
  EXPECT_TRUE(test::throws_with_message<EIntOverflow>(
      [&] { engine::target_size(percent(1000, false), 2147484, 1); }, "Arithmetic overflow"));
  // The size of a fill or a pad is its canvas.
  EXPECT_EQ(engine::target_size({.mode = M::kPad, .width = 800, .height = 600}, 30, 4000),
            (engine::Size{800, 600}));
  // An empty box fits nothing, whatever the picture.
  EXPECT_EQ(engine::fit_inside(300, 200, 0, 480, false), (engine::Size{0, 0}));
}

TEST(Sizing, TheWindowTakesEachModesLengthFromItsTarget) {
  using M = SizeMode;
  const struct {
    SizeMode mode;
    int w, h;
    SizeRule expected;
  } cases[] = {
      {M::kExact, 800, 600, {.mode = M::kExact, .width = 800, .height = 600}},
      {M::kFit, 800, 600, {.mode = M::kFit, .width = 800, .height = 600}},
      {M::kLongEdge, 600, 800, {.mode = M::kLongEdge, .width = 600, .height = 800, .edge = 800}},
      {M::kShortEdge, 600, 800, {.mode = M::kShortEdge, .width = 600, .height = 800, .edge = 600}},
      {M::kWidth, 640, 480, {.mode = M::kWidth, .width = 640, .height = 480, .edge = 640}},
      {M::kHeight, 640, 480, {.mode = M::kHeight, .width = 640, .height = 480, .edge = 480}},
      // The window works a percentage out into its target: that target is stretched to.
      {M::kPercent, 64, 48, {.mode = M::kExact, .width = 64, .height = 48}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.mode));
    EXPECT_EQ(engine::rule_for_target(c.mode, c.w, c.h, false, CropAnchor::kCentre), c.expected);
  }
  const SizeRule kept = engine::rule_for_target(M::kFill, 10, 10, true, CropAnchor::kSmart);
  EXPECT_TRUE(kept.shrink_only);
  EXPECT_EQ(kept.anchor, CropAnchor::kSmart);
}

// A picture whose every pixel tells where it came from: red the column, green the row.
Raster coordinates(int w, int h) {
  Bytes data;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) data.insert(data.end(), {uint8_t(x), uint8_t(y), 77});
  return test::image_from(w, h, PixelFormat::kRgb24, data);
}

Bytes pixel(const Raster& r, int x, int y) {
  const uint8_t* p = r.row(y) + size_t(x) * size_t(r.channels());
  return Bytes(p, p + r.channels());
}

TEST(SizedPicture, TheCropWindowAndThePadColour) {
  engine::Settings white;
  white.background = 0xFFFFFF;
  const Raster src = coordinates(40, 20);
  {
    // Fill 10 x 10 from 40 x 20 at its own scale: the centred 20 x 20 window, halved; each
    // result pixel the mean of the 2 x 2 block behind it.
    const Raster r = engine::size_picture(src, {.mode = SizeMode::kFill, .width = 10, .height = 10},
                                          engine::Settings{});
    ASSERT_EQ(r.width, 10);
    ASSERT_EQ(r.height, 10);
    EXPECT_EQ(pixel(r, 0, 0), (Bytes{11, 1, 77}));  // columns 10 and 11, rows 0 and 1: halves round up
    EXPECT_EQ(pixel(r, 9, 9), (Bytes{29, 19, 77}));
  }
  {
    // The crop at the source's scale: fill with shrink-only crops without resampling.
    const Raster r = engine::size_picture(
        src, {.mode = SizeMode::kFill, .width = 8, .height = 30, .shrink_only = true},
        engine::Settings{});
    ASSERT_EQ(r.width, 8);
    ASSERT_EQ(r.height, 20);
    EXPECT_EQ(pixel(r, 0, 0), (Bytes{16, 0, 77}));
    EXPECT_EQ(pixel(r, 7, 19), (Bytes{23, 19, 77}));
  }
  {
    // Pad 40 x 20 onto 20 x 20: the picture 20 x 10 in the middle, white above and below.
    const Raster r = engine::size_picture(src, {.mode = SizeMode::kPad, .width = 20, .height = 20},
                                          white);
    ASSERT_EQ(r.width, 20);
    ASSERT_EQ(r.height, 20);
    EXPECT_EQ(r.format, PixelFormat::kRgb24);
    EXPECT_EQ(pixel(r, 0, 4), (Bytes{255, 255, 255}));
    EXPECT_EQ(pixel(r, 19, 15), (Bytes{255, 255, 255}));
    EXPECT_EQ(pixel(r, 0, 5), (Bytes{1, 1, 77}));  // the first 2 x 2 block: 0.5 rounded up
    EXPECT_EQ(pixel(r, 19, 14), (Bytes{39, 19, 77}));
  }
  {
    // A smart fill finds the detail: a flat picture with a patch of noise at its right end.
    test::Bytes data(size_t(200) * 50 * 3, 90);
    for (int y = 10; y < 40; ++y)
      for (int x = 160; x < 190; ++x) data[(size_t(y) * 200 + size_t(x)) * 3] = uint8_t((x * 41 + y * 13) % 256);
    const Raster flat = test::image_from(200, 50, PixelFormat::kRgb24, data);
    const SizeRule smart{.mode = SizeMode::kFill, .width = 50, .height = 50,
                         .anchor = CropAnchor::kSmart};
    const engine::SizingPlan plan = engine::place_sizing(flat, smart);
    EXPECT_NEAR(plan.crop.x, 150, 1);
    EXPECT_EQ(plan.crop.width, 50);
    SizeRule centred = smart;
    centred.anchor = CropAnchor::kCentre;
    EXPECT_EQ(engine::place_sizing(flat, centred).crop.x, 75);
  }
}

TEST(SizedPicture, TheDefaultsDrawTheStretchByteForByte) {
  // Every path of the stretch: averaging, a copy, the alpha that is picked, nothing to draw.
  test::RawPixels logo = test::photo_like(30, 20, 4, 5);
  for (size_t i = 3; i < logo.data.size(); i += 4) logo.data[i] = uint8_t(i % 3 ? 0 : 140);
  const Raster sources[] = {test::image_from(61, 40, PixelFormat::kRgb24,
                                             test::photo_like(61, 40, 3, 3).data),
                            test::image_from(30, 20, PixelFormat::kRgba32, logo.data), Raster{}};
  for (const Raster& src : sources) {
    for (const auto& [w, h] : {std::pair{17, 11}, std::pair{src.width, src.height}, std::pair{90, 7}}) {
      SCOPED_TRACE(testing::Message() << src.width << "x" << src.height << " to " << w << "x" << h);
      const Raster expected = stretch_draw(src, w, h);
      const Raster got = engine::size_picture(src, {.width = w, .height = h}, engine::Settings{});
      EXPECT_EQ(got.width, expected.width);
      EXPECT_EQ(got.format, PixelFormat::kRgb24);
      EXPECT_EQ(Bytes(got.pixels.data(), got.pixels.data() + got.pixels.size()),
                Bytes(expected.pixels.data(), expected.pixels.data() + expected.pixels.size()));
    }
  }
}

// 4 x 2: the left half opaque red, the right half clear with green in its colour bytes.
Raster half_clear_logo() {
  Bytes data;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (uint8_t v : x < 2 ? Bytes{255, 0, 0, 255} : Bytes{0, 255, 0, 0}) data.push_back(v);
  return test::image_from(4, 2, PixelFormat::kRgba32, data);
}

TEST(SizedPicture, AFilterAveragesAlphaThenPutsItOnTheBackground) {
  // Half opaque red, half clear (green in its colour bytes), 4 x 2 to 2 x 1 with Lanczos-3 on
  // white: the left pixel red, the right one white, never tinted by the hidden green. The
  // stretch's own path picks premultiplied pixels onto black instead.
  const Raster logo = half_clear_logo();
  engine::Settings lanczos;
  lanczos.filter = Filter::kLanczos3;
  lanczos.background = 0xFFFFFF;
  const Raster r = engine::size_picture(logo, {.width = 2, .height = 1}, lanczos);
  ASSERT_EQ(r.format, PixelFormat::kRgb24);
  EXPECT_EQ(pixel(r, 0, 0)[1], pixel(r, 0, 0)[2]) << "no green from the clear pixels";
  EXPECT_GE(pixel(r, 0, 0)[0], 250);
  EXPECT_LE(pixel(r, 0, 0)[1], 60);
  EXPECT_EQ(pixel(r, 1, 0)[0], 255);
  EXPECT_EQ(pixel(r, 1, 0)[1], pixel(r, 1, 0)[2]);
  // A pad on the same filter: the margins are the background too.
  const Raster padded = engine::size_picture(logo, {.mode = SizeMode::kPad, .width = 2, .height = 3}, lanczos);
  EXPECT_EQ(pixel(padded, 0, 0), (Bytes{255, 255, 255}));
}

TEST(SizedPicture, AnOutputThatKeepsAlphaKeepsItAndPadsWithClearMargins) {
  // The same half-clear logo padded to 4 x 4 for an output with transparency, on every filter:
  // the margins clear whatever the background, the logo's clear half still clear, its red half
  // opaque; an opaque 24-bit picture padded this way becomes 32-bit with opaque pixels.
  const Raster logo = half_clear_logo();
  const SizeRule pad{.mode = SizeMode::kPad, .width = 4, .height = 4};
  for (Filter f : {Filter::kArea, Filter::kLanczos3}) {
    SCOPED_TRACE(int(f));
    engine::Settings s;
    s.filter = f;
    s.background = 0xFFFFFF;
    const Raster r = engine::size_picture(logo, pad, s, LoadOptions{}.max_raster_bytes, {}, true);
    ASSERT_EQ(r.format, PixelFormat::kRgba32);
    ASSERT_EQ(r.width, 4);
    ASSERT_EQ(r.height, 4);
    EXPECT_EQ(pixel(r, 0, 0)[3], 0) << "margin";
    EXPECT_EQ(pixel(r, 3, 3)[3], 0) << "margin";
    EXPECT_EQ(pixel(r, 0, 1), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ(pixel(r, 3, 1)[3], 0) << "the clear half";
  }
  const Raster opaque = test::image_from(4, 2, PixelFormat::kRgb24, Bytes(4 * 2 * 3, 200));
  const Raster r = engine::size_picture(opaque, pad, engine::Settings{},
                                        LoadOptions{}.max_raster_bytes, {}, true);
  ASSERT_EQ(r.format, PixelFormat::kRgba32);
  EXPECT_EQ(pixel(r, 0, 0)[3], 0);
  EXPECT_EQ(pixel(r, 1, 1), (Bytes{200, 200, 200, 255}));
}

}  // namespace
}  // namespace velmora
