// SPDX-License-Identifier: GPL-3.0-or-later
// The body shared by the decoder fuzz targets: decode, then take the bitmap form and stretch it
// small, as the program does with every picture it loads. Only the picture layer's own errors are
// expected; anything else (a crash, a sanitizer report, another exception) is a finding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/stretch.h"

namespace velmora::fuzz {

// Pictures above these fail as out of memory, so that a file declaring a huge picture is a
// clean failure inside the fuzzer's memory and time limits.
constexpr size_t kMaxRasterBytes = size_t{64} << 20;
constexpr uint64_t kMaxPixels = uint64_t{16} << 20;
// The stretch costs a pass over every source pixel, which in a sanitizer build takes about a
// second for ten million: only pictures up to this size are stretched, so every input stays
// within the fuzzer's time budget. The decode itself is bounded by kMaxPixels.
constexpr uint64_t kMaxStretchedPixels = uint64_t{1} << 20;

inline LoadOptions fuzz_options() {
  LoadOptions o;
  o.max_raster_bytes = kMaxRasterBytes;
  o.max_pixels = kMaxPixels;
  return o;
}

inline void exercise(const Raster& img) {
  if (img.pixels.size() != size_t(img.width > 0 ? img.width : 0) *
                               size_t(img.height > 0 ? img.height : 0) * size_t(img.channels())) {
    __builtin_trap();  // the raster does not match its declared size
  }
  if (!img.mask.empty() && img.mask.size() != size_t(img.width) * size_t(img.height)) __builtin_trap();
  if (uint64_t(img.width) * uint64_t(img.height) > kMaxStretchedPixels) return;
  try {
    (void)stretch_draw(img, 7, 5);
  } catch (const Exception&) {
  }
}

template <Raster (*Decode)(ByteView, const LoadOptions&)>
int fuzz_single(const uint8_t* data, size_t size) {
  try {
    Raster img = Decode(ByteView(data, size), fuzz_options());
    exercise(img);
  } catch (const Exception&) {
  }
  return 0;
}

template <IconSet (*Decode)(ByteView, const LoadOptions&)>
int fuzz_icons(const uint8_t* data, size_t size) {
  try {
    IconSet set = Decode(ByteView(data, size), fuzz_options());
    for (const IconEntry& e : set) exercise(e.raster);
  } catch (const Exception&) {
  }
  return 0;
}

}  // namespace velmora::fuzz
