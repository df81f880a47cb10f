// SPDX-License-Identifier: GPL-3.0-or-later
// Camera raw files developed by LibRaw in the calling process. The program never calls this
// itself: decode_raw (decoders.h) runs it in a process of its own, velmora-raw-decode, so that
// whatever LibRaw does to a hostile file ends that process only. The fuzz target calls it
// directly, so that the fuzzer sees into it, and the helper program is built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "picture/raster.h"

namespace velmora {

// Hands out the buffer of BYTES bytes that the developed picture is written into; throws
// EOutOfMemory when it cannot be had.
using PixelsFor = std::function<PixelBuffer(size_t bytes)>;

// What a raw file declares once LibRaw has opened it, before anything is unpacked: the picture's
// sides, the sensor's (its margins included), and whether it is developed at half size.
struct RawDeclared {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t raw_width = 0;
  uint64_t raw_height = 0;
  bool half_size = false;
  bool mosaic = true;  // one sample a sensor pixel; else (a linear DNG, sRAW) up to four
};

// Told the declared sizes of a file that is within the limits, before it is unpacked (the helper
// brings its own limits down to what that picture needs); it may throw to refuse the file.
using BeforeUnpack = std::function<void(const RawDeclared& declared)>;

// The memory LibRaw takes to develop a picture of DECLARED's sizes: the sensor's samples (16 bits
// each, four of them a pixel for a sensor that is no mosaic), its working image (four 16-bit samples a pixel, at half size for a halved development)
// and the 8-bit picture made from it.
uint64_t raw_development_bytes(const RawDeclared& declared);

// The developed picture as decode_raw promises it (decoders.h): the camera's white balance, sRGB,
// 8 bits a sample, not turned (the camera's orientation in the metadata), at half size for a
// hint that half the sensor's size holds; the limits of OPTIONS hold. Without PIXELS_FOR the
// picture is written over LibRaw's own working image and the raster adopts it; with it, the
// picture is written once into the buffer PIXELS_FOR gives (shared memory, for the helper). The
// declared size is held to OPTIONS' limit on pixels before anything is unpacked.
Raster develop_raw(ByteView data, const LoadOptions& options, const PixelsFor& pixels_for = {},
                   const BeforeUnpack& before_unpack = {});

}  // namespace velmora
