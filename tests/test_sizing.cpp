// Sizing modes: (source size, rule) -> crop window, stretched size, canvas and placement, as
// tables; and the detail search that places a "smart" crop.
#include <gtest/gtest.h>

#include <vector>

#include "engine/sizing.h"
#include "picture/detail.h"
#include "picture/errors.h"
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
