// SPDX-License-Identifier: GPL-3.0-or-later
// What one file may cost while it is decoded: one budget that every allocation the decode makes
// goes through, so that "what a file may cost" is a single pair of numbers (pixels and bytes)
// taken from the load's options. A file of several images (an icon file) spends one budget for
// all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "picture/raster.h"

namespace velmora {

class LoadBudget {
 public:
  // A library's working memory (libjpeg's coefficients, OpenJPEG's samples) may be at most this
  // many times the raster it produces, plus a small fixed amount for tables and rows.
  static constexpr size_t kWorkingFactor = 4;
  static constexpr size_t kWorkingFloor = size_t{4} << 20;

  // FORMAT prefixes every failure and must outlive the budget.
  LoadBudget(const LoadOptions& options, const char* format);

  // A picture of W x H as its header declares it, before anything of its size is allocated:
  // takes its pixels from the budget, or throws EOutOfMemory("FORMAT: picture too large"); then
  // tells the options' on_admit, which may throw as well.
  void admit(uint64_t w, uint64_t h);
  // Takes BYTES (a raster, a mask, a library's copy of the samples); throws EOutOfMemory
  // ("FORMAT: picture too large") past what is left.
  void spend(size_t bytes);

  // Admits a picture of W x H and takes the bytes of its raster in FORMAT from the budget without
  // allocating them, for a raster whose pixels a library allocates (see Raster::of_pixels).
  // Returns those bytes; throws as admit and spend do, and EInvalidGraphic for negative sides.
  size_t reserve(int32_t w, int32_t h, PixelFormat format);
  // The same for a picture of FULL_W x FULL_H decoded at a reduced scale into W x H (see below).
  size_t reserve_reduced(uint64_t full_w, uint64_t full_h, int32_t w, int32_t h,
                         PixelFormat format);
  // Admits a picture of W x H and takes its zero-filled raster (or, for_overwrite, one of
  // unspecified content that the caller fills completely). Throws as admit and spend do, and
  // EInvalidGraphic for negative sides.
  Raster allocate(int32_t w, int32_t h, PixelFormat format);
  Raster allocate_for_overwrite(int32_t w, int32_t h, PixelFormat format);
  // The same for a picture of FULL_W x FULL_H (as its header declares it) decoded at a reduced
  // scale into a raster of W x H: the full size is admitted, since the limit on pixels is the
  // picture's whatever scale it is decoded at, and the reduced raster's bytes are spent.
  Raster allocate_reduced(uint64_t full_w, uint64_t full_h, int32_t w, int32_t h,
                          PixelFormat format);
  Raster allocate_reduced_for_overwrite(uint64_t full_w, uint64_t full_h, int32_t w, int32_t h,
                                        PixelFormat format);

  // What a library may use on top of a raster of RASTER_BYTES.
  static size_t working_allowance(size_t raster_bytes);

  // Options for a picture held inside this file (an icon's PNG entry): what is left of this
  // budget, and at most MAX_PIXELS pixels. Charge its result back with `charge`.
  LoadOptions nested(const LoadOptions& options, uint64_t max_pixels) const;
  // Takes what a nested decode produced (pixels, raster and mask bytes) from this budget.
  void charge(const Raster& raster);

  uint64_t pixels_left() const { return pixels_left_; }
  size_t bytes_left() const { return bytes_left_; }
  const char* format() const { return format_; }

 private:
  uint64_t pixels_left_;
  size_t bytes_left_;
  const char* format_;
  std::function<void(uint64_t, uint64_t)> on_admit_;
};

}  // namespace velmora
