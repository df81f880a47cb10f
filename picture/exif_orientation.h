// SPDX-License-Identifier: GPL-3.0-or-later
// The orientation an EXIF block declares, for the formats whose library hands out the block but
// not its orientation (WebP, HEIF, JPEG XL); and the other few things read from EXIF's
// directories without a library: the date taken, and whether a library may be given the block.
#pragma once

#include <cstdint>
#include <string_view>

#include "picture/raster.h"

namespace velmora {

// The Orientation tag (0x0112) of the first image directory of EXIF, a block that starts with
// its TIFF header ("II*\0" or "MM\0*"); 0 when the block is damaged, has no such tag, or its value
// is outside 1 to 8. Never reads outside EXIF.
uint8_t exif_orientation(ByteView exif);

// Whether EXIF's directories (the image directories, the Exif, GPS and interoperability
// directories and any sub-image directories) describe values that fit the block they are in:
// the values that lie inside it take no more bytes together than the block holds. A forged block
// whose values all point into one shared large area fails (a library that copies each value
// would copy that area once per value), as does one whose directories go round in a loop or
// number more than a block of that size can hold. A block without a TIFF header fails.
bool exif_values_fit(ByteView exif);

// The text (ASCII) value of TAG, without its terminating zero, from the first image directory
// (tags below 0x8000) or else the Exif directory; empty when there is no such value inside EXIF.
// The view points into EXIF.
std::string_view exif_text(ByteView exif, uint16_t tag);

// EXIF as some containers store it (HEIF's Exif item, JPEG XL's Exif box): a 4-byte big-endian
// offset to the TIFF header, then the block. The block from its TIFF header on; empty when the
// offset points outside the data.
ByteView exif_after_offset_prefix(ByteView data);

}  // namespace velmora
