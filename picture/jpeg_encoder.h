// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG encoding with libjpeg into memory: accurate integer DCT, JFIF 1.01 header; by default
// baseline, 4:2:0 and the standard Huffman tables, the bytes cjpeg writes for the same pixels and
// quality. The settings may ask for a progressive scan script, full-resolution colour (4:4:4)
// and Huffman tables optimised for the picture.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/graphic.h"
#include "picture/raster.h"

namespace velmora {

// The complete JPEG file for IMAGE (24- or 32-bit; alpha is not written). Throws EJpegError for a
// side of 0 or more than 65500 pixels or a library error, EOutOfMemory.
std::vector<uint8_t> encode_jpeg(const Raster& image, const JpegSettings& settings);

}  // namespace velmora
