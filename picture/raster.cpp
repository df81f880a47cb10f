// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/raster.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "picture/checked.h"
#include "picture/errors.h"

namespace velmora {

namespace {

// A buffer of this size or more is worth backing with the system's large pages: a 12-megapixel
// raster is faulted in 18 times instead of nearly 9000, which halves what its first writing costs
// the system. Only whole large pages inside the buffer are advised; the system is free to refuse.
constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kLargePageWorthwhile = 2 * kLargePage;

// Advises only the whole large pages inside the buffer, rounding the start up and the end down to
// a multiple of kLargePage; the masks hold because kLargePage is a power of two. For example, p =
// 0x201000 and size = 0x600000 give first = 0x400000 and end = 0x800000, so 4 MiB is advised.
void advise_large_pages(void* p, size_t size) {
  if (size < kLargePageWorthwhile) return;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (start + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
  const uintptr_t end = (start + size) & ~uintptr_t(kLargePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

// A buffer made by adopt carries a release function, and its owner is released in place of P; any
// other buffer came from malloc or calloc. std::unique_ptr calls this only for a non-null pointer.
void PixelBuffer::Free::operator()(uint8_t* p) const noexcept {
  if (release) {
    release(owner);
  } else {
    std::free(p);
  }
}

// A size of 0 allocates nothing and returns a buffer with null data, which empty() reports.
PixelBuffer PixelBuffer::zeroed(size_t size) {
  PixelBuffer b;
  if (size == 0) return b;
  void* p = std::calloc(size, 1);
  if (!p) throw EOutOfMemory();
  advise_large_pages(p, size);
  b.data_.reset(static_cast<uint8_t*>(p));
  b.size_ = size;
  return b;
}

// Follows the same steps as zeroed, with malloc in place of calloc.
PixelBuffer PixelBuffer::for_overwrite(size_t size) {
  PixelBuffer b;
  if (size == 0) return b;
  void* p = std::malloc(size);
  if (!p) throw EOutOfMemory();
  advise_large_pages(p, size);
  b.data_.reset(static_cast<uint8_t*>(p));
  b.size_ = size;
  return b;
}

// The size is taken as given and is not checked against what DATA points to.
PixelBuffer PixelBuffer::adopt(uint8_t* data, size_t size, void (*release)(void*) noexcept,
                               void* owner) {
  PixelBuffer b;
  b.data_ = std::unique_ptr<uint8_t, Free>(data, Free{release, owner});
  b.size_ = size;
  return b;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_) {
  // The source is left at size 0 so that its empty() agrees with its now null data.
  other.size_ = 0;
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    data_ = std::move(other.data_);
    size_ = other.size_;
    other.size_ = 0;
  }
  return *this;
}

// Even a copy of an adopted buffer is a plain malloc block, so its Free has no release function
// and frees it with std::free.
PixelBuffer PixelBuffer::clone() const {
  PixelBuffer b;
  if (size_ == 0) return b;
  void* p = std::malloc(size_);
  if (!p) throw EOutOfMemory();
  std::memcpy(p, data_.get(), size_);
  b.data_.reset(static_cast<uint8_t*>(p));
  b.size_ = size_;
  return b;
}

namespace {

// Holds the checks shared by allocate and allocate_for_overwrite; MAKE decides only whether the
// bytes are zeroed. For example, 4000 x 3000 RGBA needs 48,000,000 bytes, which is compared with
// max_bytes before anything is allocated.
Raster allocate_image(int32_t w, int32_t h, PixelFormat format, size_t max_bytes, const char* what,
                     PixelBuffer (*make)(size_t)) {
  if (w < 0 || h < 0) throw_invalid(what, "negative size");
  Raster img;
  img.width = w;
  img.height = h;
  img.format = format;
  img.bits_per_pixel = format == PixelFormat::kRgba32 ? 32 : 24;
  size_t bytes = checked_size_mul(checked_size_mul(size_t(w), size_t(h), what),
                                  size_t(channels_of(format)), what);
  if (bytes > max_bytes) throw_too_large(what);
  try {
    img.pixels = make(bytes);
  } catch (const EOutOfMemory&) {
    throw_out_of_memory(what);
  }
  return img;
}

}  // namespace

Raster Raster::allocate(int32_t w, int32_t h, PixelFormat format, size_t max_bytes,
                      const char* what) {
  return allocate_image(w, h, format, max_bytes, what, PixelBuffer::zeroed);
}

Raster Raster::allocate_for_overwrite(int32_t w, int32_t h, PixelFormat format, size_t max_bytes,
                                    const char* what) {
  return allocate_image(w, h, format, max_bytes, what, PixelBuffer::for_overwrite);
}

Raster Raster::of_pixels(int32_t w, int32_t h, PixelFormat format, PixelBuffer pixels,
                         const char* what) {
  if (w < 0 || h < 0) throw_invalid(what, "negative size");
  size_t bytes;
  // Sides whose product overflows are reported as pixel data of the wrong size, not as too large.
  if (__builtin_mul_overflow(size_t(w), size_t(h), &bytes) ||
      __builtin_mul_overflow(bytes, size_t(channels_of(format)), &bytes) ||
      bytes != pixels.size()) {
    throw_invalid(what, "pixel data of the wrong size");
  }
  Raster img;
  img.width = w;
  img.height = h;
  img.format = format;
  img.bits_per_pixel = format == PixelFormat::kRgba32 ? 32 : 24;
  img.pixels = std::move(pixels);
  return img;
}

void Raster::allocate_mask() {
  // Replaces any existing mask.
  mask = PixelBuffer::zeroed(size_t(width) * size_t(height));
}

Raster Raster::clone() const {
  Raster img;
  img.width = width;
  img.height = height;
  img.format = format;
  img.bits_per_pixel = bits_per_pixel;
  img.pixels = pixels.clone();
  // An empty mask clones to an empty mask without allocating.
  img.mask = mask.clone();
  img.transparency = transparency;
  img.metadata = metadata;
  return img;
}

}  // namespace velmora
