// SPDX-License-Identifier: GPL-3.0-or-later
// The orientation an EXIF block declares, for the formats whose library hands out the block but
// not its orientation (WebP, HEIF, JPEG XL).
#pragma once

#include <cstdint>

#include "picture/raster.h"

namespace velmora {

// The Orientation tag (0x0112) of the first image directory of EXIF, a block that starts with
// its TIFF header ("II*\0" or "MM\0*"); 0 when the block is damaged, has no such tag, or its value
// is outside 1 to 8. Never reads outside EXIF.
uint8_t exif_orientation(ByteView exif);

// EXIF as some containers store it (HEIF's Exif item, JPEG XL's Exif box): a 4-byte big-endian
// offset to the TIFF header, then the block. The block from its TIFF header on; empty when the
// offset points outside the data.
ByteView exif_after_offset_prefix(ByteView data);

}  // namespace velmora
