// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/load_budget.h"

#include <algorithm>

#include "picture/checked.h"
#include "picture/errors.h"

namespace velmora {

// The budget starts at the options' limits and keeps FORMAT as a pointer, so FORMAT must outlive
// it; on_admit may be empty.
LoadBudget::LoadBudget(const LoadOptions& options, const char* format)
    : pixels_left_(options.max_pixels),
      bytes_left_(options.max_raster_bytes),
      format_(format),
      on_admit_(options.on_admit) {}

void LoadBudget::admit(uint64_t w, uint64_t h) {
  uint64_t pixels;
  // The product is checked for overflow, so a wrapped-around count is refused as too large, just
  // like one above what is left.
  if (__builtin_mul_overflow(w, h, &pixels) || pixels > pixels_left_) throw_too_large(format_);
  pixels_left_ -= pixels;
  // The pixels are taken before on_admit runs, so they stay spent if on_admit throws.
  if (on_admit_) on_admit_(w, h);
}

void LoadBudget::spend(size_t bytes) {
  // Spending exactly what is left is allowed and leaves 0.
  if (bytes > bytes_left_) throw_too_large(format_);
  bytes_left_ -= bytes;
}

namespace {

// Width times height times channels, each product checked: 100 x 50 at 4 channels gives 20,000
// bytes.
size_t raster_bytes(int32_t w, int32_t h, PixelFormat format, const char* what) {
  if (w < 0 || h < 0) throw_invalid(what, "negative size");
  return checked_size_mul(checked_size_mul(size_t(w), size_t(h), what),
                          size_t(channels_of(format)), what);
}

}  // namespace

size_t LoadBudget::reserve(int32_t w, int32_t h, PixelFormat format) {
  // Negative sides become 0 for the pixel count, but raster_bytes throws on them before anything
  // is admitted.
  return reserve_reduced(uint64_t(std::max(w, 0)), uint64_t(std::max(h, 0)), w, h, format);
}

size_t LoadBudget::reserve_reduced(uint64_t full_w, uint64_t full_h, int32_t w, int32_t h,
                                   PixelFormat format) {
  // The bytes are worked out first, so bad sides throw before the budget changes; if spend throws,
  // the admitted pixels stay spent.
  const size_t bytes = raster_bytes(w, h, format, format_);
  admit(full_w, full_h);
  spend(bytes);
  return bytes;
}

Raster LoadBudget::allocate(int32_t w, int32_t h, PixelFormat format) {
  return Raster::allocate(w, h, format, reserve(w, h, format), format_);
}

Raster LoadBudget::allocate_for_overwrite(int32_t w, int32_t h, PixelFormat format) {
  return Raster::allocate_for_overwrite(w, h, format, reserve(w, h, format), format_);
}

Raster LoadBudget::allocate_reduced(uint64_t full_w, uint64_t full_h, int32_t w, int32_t h,
                                    PixelFormat format) {
  return Raster::allocate(w, h, format, reserve_reduced(full_w, full_h, w, h, format), format_);
}

Raster LoadBudget::allocate_reduced_for_overwrite(uint64_t full_w, uint64_t full_h, int32_t w,
                                                  int32_t h, PixelFormat format) {
  return Raster::allocate_for_overwrite(w, h, format,
                                        reserve_reduced(full_w, full_h, w, h, format), format_);
}

size_t LoadBudget::working_allowance(size_t raster_bytes) {
  size_t scaled;
  // RASTER_BYTES times kWorkingFactor plus kWorkingFloor, capped at SIZE_MAX: 10 MB gives 40 MB
  // plus 4 MiB.
  if (__builtin_mul_overflow(raster_bytes, kWorkingFactor, &scaled)) return SIZE_MAX;
  return scaled > SIZE_MAX - kWorkingFloor ? SIZE_MAX : scaled + kWorkingFloor;
}

LoadOptions LoadBudget::nested(const LoadOptions& options, uint64_t max_pixels) const {
  LoadOptions inner = options;
  // Nothing is taken from this budget here; the inner decode's cost comes off only through charge.
  inner.max_pixels = std::min(pixels_left_, max_pixels);
  inner.max_raster_bytes = bytes_left_;
  // The caller's hint is about the file's picture, not about one held inside it.
  inner.decode_hint_width = 0;
  inner.decode_hint_height = 0;
  inner.decode_hint_for = nullptr;
  return inner;
}

void LoadBudget::charge(const Raster& raster) {
  admit(uint64_t(std::max(raster.width, 0)), uint64_t(std::max(raster.height, 0)));
  // The sum of raster and mask bytes is checked for overflow before it is spent.
  spend(checked_size_add(raster.pixels.size(), raster.mask.size(), format_));
}

}  // namespace velmora
