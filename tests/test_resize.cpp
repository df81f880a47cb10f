// SPDX-License-Identifier: GPL-3.0-or-later
// resize_picture: what the source and the target hold afterwards, the order of the visibility
// changes, the change notifications of the target, and what a failed draw leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "picture/errors.h"
#include "picture/graphic.h"
#include "picture/image_holder.h"
#include "picture/resize.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

// A holder that records what it is told, into a log shared with other holders.
struct WatchedHolder {
  // Each callback reads the holder's state at the moment it fires, so a log entry records whether
  // the holder was visible after the change; `holder` is built before this body runs, so capturing
  // `this` reaches a live object.
  WatchedHolder(const std::string& name, std::vector<std::string>* log) {
    holder.set_on_visible_change(
        [this, name, log] { log->push_back(name + (holder.visible() ? " shown" : " hidden")); });
    holder.set_on_picture_change([this, name, log] {
      ++picture_changes;
      log->push_back(name + " changed");
    });
  }
  TImage holder;
  int picture_changes = 0;
};

// Moves IMAGE into a new graphic of the given type and gives that graphic's ownership to the
// holder's picture.
template <typename Graphic>
void put(TImage& holder, Raster image) {
  auto g = std::make_unique<Graphic>();
  g->raster() = std::move(image);
  holder.picture().set_graphic(std::move(g));
}

Raster photo(int w, int h, uint32_t seed = 1) {
  return test::image_from(w, h, PixelFormat::kRgb24, test::photo_like(w, h, 3, seed).data);
}

// Compares size, format and bytes only; the length check comes before `memcmp` so it never reads
// past the shorter buffer, and the mask and bits per pixel are not compared.
bool same_pixels(const Raster& a, const Raster& b) {
  return a.width == b.width && a.height == b.height && a.format == b.format &&
         a.pixels.size() == b.pixels.size() &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0;
}

class Resize : public testing::Test {
 protected:
  // Declared before both holders, so the log is built before them and destroyed after them; their
  // callbacks write into it for their whole life.
  std::vector<std::string> log;
  WatchedHolder source{"source", &log};
  WatchedHolder target{"target", &log};
};

TEST_F(Resize, HandsTheStretchedPixelsToTheTargetsOwnBitmap) {
  put<TPortableNetworkGraphic>(source.holder, photo(40, 20));
  Raster old = photo(3, 3, 7);
  // The old bitmap carries a mask and both transparency flags so that the checks after the resize
  // can show the handover clears them.
  old.allocate_mask();
  old.transparency.masked = true;
  old.transparency.transparent = true;
  put<TBitmap>(target.holder, std::move(old));
  // Kept to prove the target's graphic object is reused rather than replaced.
  TGraphic* bitmap_before = target.holder.picture().graphic();
  // Clears the events `put` may have caused, so only those of `resize_picture` are counted.
  log.clear();
  source.picture_changes = target.picture_changes = 0;

  ASSERT_TRUE(resize_picture(source.holder, target.holder, 20, 10));

  // The source was turned into its bitmap form, the target's bitmap object kept.
  ASSERT_EQ(source.holder.picture().graphic()->graphic_class(), GraphicClass::kBitmap);
  EXPECT_EQ(target.holder.picture().graphic(), bitmap_before);
  EXPECT_EQ(source.picture_changes, 1);
  EXPECT_EQ(target.picture_changes, 1);
  // Both holders are hidden before either picture changes, and shown only after both have changed.
  const std::vector<std::string> expected_log = {"source hidden",  "target hidden", "source changed",
                                                 "target changed", "source shown",  "target shown"};
  EXPECT_EQ(log, expected_log);

  const Raster& got = target.holder.picture().graphic()->raster();
  EXPECT_EQ(got.width, 20);
  EXPECT_EQ(got.height, 10);
  EXPECT_EQ(got.format, PixelFormat::kRgb24);
  EXPECT_EQ(got.bits_per_pixel, 24);
  EXPECT_TRUE(got.mask.empty());
  EXPECT_FALSE(got.transparency.masked);
  EXPECT_FALSE(got.transparency.transparent);
  // Halving gives the mean of each 2 x 2 block of the source.
  const Raster& src = source.holder.picture().graphic()->raster();
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Source column `x` of the output covers source pixels `2x` and `2x+1`, whose bytes start
        // at `6x` and `6x+3`; `(sum + 2) / 4` rounds the mean half up, so a sum of 10 gives 3.
        int sum = src.row(2 * y)[6 * x + c] + src.row(2 * y)[6 * x + 3 + c] +
                  src.row(2 * y + 1)[6 * x + c] + src.row(2 * y + 1)[6 * x + 3 + c];
        ASSERT_EQ(got.row(y)[3 * x + c], (sum + 2) / 4) << x << "," << y << "," << c;
      }
    }
  }
}

// The target starts as a JPEG graphic; at equal size its pixels must end up equal to the source's,
// after two notices.
TEST_F(Resize, ATargetInJpegFormIsToldOfTheConversionAndOfTheHandover) {
  put<TBitmap>(source.holder, photo(8, 8));
  put<TJpegImage>(target.holder, photo(5, 5));
  target.picture_changes = 0;
  ASSERT_TRUE(resize_picture(source.holder, target.holder, 8, 8));
  EXPECT_EQ(target.picture_changes, 2);
  ASSERT_EQ(target.holder.picture().graphic()->graphic_class(), GraphicClass::kBitmap);
  EXPECT_TRUE(same_pixels(target.holder.picture().graphic()->raster(),
                          source.holder.picture().graphic()->raster()));
}

TEST_F(Resize, AnEmptySourceGivesBlackOfTheRequestedSize) {
  // Nothing loaded yet: the source holds no graphic at all.
  ASSERT_TRUE(resize_picture(source.holder, target.holder, 64, 48));
  const Raster& got = target.holder.picture().graphic()->raster();
  ASSERT_EQ(got.width, 64);
  ASSERT_EQ(got.height, 48);
  // Every byte zero: the 64 x 48 picture is black.
  for (size_t i = 0; i < got.pixels.size(); ++i) ASSERT_EQ(got.pixels.data()[i], 0) << i;
  // The source is left as it was, with no picture.
  EXPECT_EQ(source.holder.picture().width(), 0);
}

TEST_F(Resize, AFailedDrawKeepsTheTargetAndShowsBothHolders) {
  put<TBitmap>(source.holder, photo(8, 8));
  put<TBitmap>(target.holder, photo(6, 4, 3));
  const Raster before = target.holder.picture().graphic()->raster().clone();
  // The source is hidden before the call and before the log is cleared, which is why the expected
  // log holds no "source hidden".
  source.holder.hide();
  target.picture_changes = 0;
  log.clear();

  // The bitmap of this size cannot be allocated.
  EXPECT_FALSE(resize_picture(source.holder, target.holder, 1000000, 1000000));

  EXPECT_TRUE(source.holder.visible());
  EXPECT_TRUE(target.holder.visible());
  // No notice and the same bytes as the clone: a failed draw leaves the target's picture
  // untouched.
  EXPECT_EQ(target.picture_changes, 0);
  EXPECT_TRUE(same_pixels(target.holder.picture().graphic()->raster(), before));
  const std::vector<std::string> expected_log = {"target hidden", "source shown", "target shown"};
  EXPECT_EQ(log, expected_log);
}

// With a width of 0 the resize still succeeds, but the picture has nothing to save.
TEST_F(Resize, AZeroWidthGivesAnEmptyPictureWhoseSaveLeavesTheOldFile) {
  put<TBitmap>(source.holder, photo(8, 8));
  ASSERT_TRUE(resize_picture(source.holder, target.holder, 0, 480));
  EXPECT_EQ(target.holder.picture().width(), 0);

  test::TempDir dir;
  const std::string path = dir.file("out.jpg");
  const Bytes old = {1, 2, 3, 4, 5};
  test::write_file(path, old);
  TJpegImage& jpeg = target.holder.picture().jpeg();
  EXPECT_EQ(jpeg.width(), 0);
  // The save throws and the file already at the path keeps its five bytes.
  EXPECT_THROW(jpeg.save_to_file(path), EJpegError);
  EXPECT_EQ(test::read_file(path), old);
  std::vector<std::string> names;
  // Only "out.jpg" remains, so the failed save leaves no other file in the directory.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"out.jpg"});
}

}  // namespace
}  // namespace velmora
