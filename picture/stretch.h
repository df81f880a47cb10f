// SPDX-License-Identifier: GPL-3.0-or-later
// The stretch-draw: a picture drawn onto a new black 24-bit bitmap of an exact size.
#pragma once

#include <cstdint>

#include "picture/raster.h"

namespace velmora {

// A new 24-bit RGB image of WIDTH x HEIGHT (negative sides count as 0), black, with SOURCE drawn
// over all of it, proportions not kept: nothing from a 0-wide or 0-high source; a 32-bit source
// with real alpha is premultiplied and each destination pixel takes one source pixel; otherwise
// an exact copy at equal size, and coverage-weighted area averaging at any other size. No mask,
// not transparent. Throws EOutOfMemory when the result cannot be allocated (`max_bytes` caps it).
Raster stretch_draw(const Raster& source, int32_t width, int32_t height,
                   size_t max_bytes = LoadOptions{}.max_raster_bytes);

}  // namespace velmora
