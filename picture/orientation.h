// SPDX-License-Identifier: GPL-3.0-or-later
// Turning a picture upright by its EXIF orientation. A camera or phone stores the pixels as the
// sensor saw them and says in the orientation tag how they are meant to be seen; every step after
// loading (the preview, the original size, the percentage, the target size, the output) concerns
// the picture as it is meant to be seen.
#pragma once

#include <cstdint>

#include "picture/raster.h"

namespace velmora {

// The EXIF orientations: the position of the stored picture's first row and first column.
enum class Orientation : uint8_t {
  kTopLeft = 1,      // upright as stored
  kTopRight = 2,     // mirrored left to right
  kBottomRight = 3,  // turned half round
  kBottomLeft = 4,   // mirrored top to bottom
  kLeftTop = 5,      // mirrored along the main diagonal (transposed)
  kRightTop = 6,     // to be turned a quarter clockwise
  kRightBottom = 7,  // mirrored along the other diagonal
  kLeftBottom = 8,   // to be turned a quarter counter-clockwise
};

// True for the four orientations that exchange width and height.
inline bool swaps_sides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Turns RASTER (pixels and mask) upright by ORIENTATION; a value outside 2 to 8 changes nothing.
// Afterwards the raster's metadata says orientation 1. The result is written into a second
// raster of the same size; MAX_BYTES bounds it as it bounds the decode (past it, or when memory
// runs out, EOutOfMemory with FORMAT's prefix, and RASTER is as it was).
void apply_orientation(Raster& raster, int orientation, size_t max_bytes,
                       const char* format = "picture");

// For a decoder that turns the picture while it decodes: puts ROWS stored rows, from FIRST_ROW
// on (STRIP_STRIDE bytes apart in STRIP), where ORIENTATION puts them in OUT, the upright raster
// (STORED_HEIGHT x STORED_WIDTH pixels of CHANNELS bytes for 5 to 8, else as stored). ORIENTATION
// is 2 to 8.
void place_oriented_strip(const uint8_t* strip, size_t strip_stride, int32_t first_row,
                          int32_t rows, int32_t stored_width, int32_t stored_height, int channels,
                          int orientation, uint8_t* out);

// For a decoder that turns the picture while it decodes: mirrors ROW, COUNT pixels of CHANNELS
// bytes, in place (orientations 2 and 3 once the row is where it belongs).
void mirror_row(uint8_t* row, int32_t count, int channels);

// The same by the orientation in RASTER's own metadata, unless its decoder has already turned it.
void orient_upright(Raster& raster, size_t max_bytes, const char* format = "picture");

}  // namespace velmora
