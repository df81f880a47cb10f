// SPDX-License-Identifier: GPL-3.0-or-later
// Camera raw files developed by LibRaw in the calling process. The program never calls this
// itself: decode_raw (decoders.h) runs it in a process of its own, velmora-raw-decode, so that
// whatever LibRaw does to a hostile file ends that process only. The fuzz target calls it
// directly, so that the fuzzer sees into it, and the helper program is built on it.
#pragma once

#include <cstddef>
#include <functional>

#include "picture/raster.h"

namespace velmora {

// Hands out the buffer of BYTES bytes that the developed picture is written into; throws
// EOutOfMemory when it cannot be had.
using PixelsFor = std::function<PixelBuffer(size_t bytes)>;

// The developed picture as decode_raw promises it (decoders.h): the camera's white balance, sRGB,
// 8 bits a sample, not turned (the camera's orientation in the metadata), at half size for a
// hint that half the sensor's size holds; the limits of OPTIONS hold. Without PIXELS_FOR the
// picture is written over LibRaw's own working image and the raster adopts it; with it, the
// picture is written once into the buffer PIXELS_FOR gives (shared memory, for the helper).
Raster develop_raw(ByteView data, const LoadOptions& options, const PixelsFor& pixels_for = {});

}  // namespace velmora
