// SPDX-License-Identifier: GPL-3.0-or-later
// Raster storage handed over by a library: an adopted buffer is released by its owner's own call,
// exactly once, wherever the buffer has been moved; a clone is a copy of its own; a raster is
// made around pixels of its exact size only.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "picture/errors.h"
#include "picture/raster.h"

namespace velmora {
namespace {

// Stands for a library's image object that owns the bytes.
struct Owner {
  std::vector<uint8_t> bytes;
  int releases = 0;
};

void release_owner(void* owner) noexcept { ++static_cast<Owner*>(owner)->releases; }

PixelBuffer adopt(Owner& owner) {
  return PixelBuffer::adopt(owner.bytes.data(), owner.bytes.size(), release_owner, &owner);
}

TEST(PixelBuffer, AdoptedBytesAreReleasedOnceByTheirOwner) {
  Owner first{std::vector<uint8_t>(12, 7)};
  Owner second{std::vector<uint8_t>(12, 9)};
  {
    PixelBuffer moved_from = adopt(first);
    Raster raster = Raster::of_pixels(2, 2, PixelFormat::kRgb24, std::move(moved_from), "test");
    EXPECT_TRUE(moved_from.empty());
    EXPECT_EQ(raster.pixels.data(), first.bytes.data());
    PixelBuffer copy = raster.pixels.clone();
    Raster kept = std::move(raster);
    EXPECT_EQ(first.releases, 0);
    ASSERT_EQ(copy.size(), 12u);
    EXPECT_NE(copy.data(), first.bytes.data());
    EXPECT_EQ(std::memcmp(copy.data(), first.bytes.data(), 12), 0);

    // Replacing an adopted buffer releases it; the new one is released with the raster.
    kept.pixels = adopt(second);
    EXPECT_EQ(first.releases, 1);
    EXPECT_EQ(second.releases, 0);
  }
  EXPECT_EQ(first.releases, 1);
  EXPECT_EQ(second.releases, 1);
}

TEST(Raster, OfPixelsTakesOnlyPixelsOfItsExactSize) {
  struct Case {
    int32_t w, h;
    PixelFormat format;
    size_t bytes;
    bool fits;
  } cases[] = {
      {3, 2, PixelFormat::kRgb24, 18, true},  {3, 2, PixelFormat::kRgba32, 24, true},
      {3, 2, PixelFormat::kRgb24, 17, false}, {3, 2, PixelFormat::kRgba32, 18, false},
      {-3, 2, PixelFormat::kRgb24, 18, false},
  };
  for (const Case& c : cases) {
    Owner owner{std::vector<uint8_t>(c.bytes)};
    if (c.fits) {
      Raster r = Raster::of_pixels(c.w, c.h, c.format, adopt(owner), "test");
      EXPECT_EQ(r.stride() * size_t(r.height), c.bytes);
    } else {
      EXPECT_THROW(Raster::of_pixels(c.w, c.h, c.format, adopt(owner), "test"), EInvalidGraphic)
          << c.w << " x " << c.h << ", " << c.bytes;
    }
    // Refused or not, the pixels were handed over and are released once.
    EXPECT_EQ(owner.releases, 1);
  }
}

}  // namespace
}  // namespace velmora
