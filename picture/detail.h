// SPDX-License-Identifier: GPL-3.0-or-later
// Where a picture's detail is: the search behind the "smart" crop of a fill.
#pragma once

#include <cstdint>

#include "picture/raster.h"

namespace velmora {

struct WindowOrigin {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const WindowOrigin&) const = default;
};

// The top-left corner of the WIDTH x HEIGHT window of SOURCE that holds the most edge energy
// (the absolute differences of luma between each pixel and its right and lower neighbours),
// measured on cells of up to 1/512 of the longer side; of equal windows the one nearest the
// centre. A window as large as the source or larger, or an empty source, gives (0, 0) on that
// axis. Throws EInvalidGraphic for pixel data shorter than the picture, EOutOfMemory.
WindowOrigin most_detailed_window(const Raster& source, int32_t width, int32_t height);

}  // namespace velmora
