// SPDX-License-Identifier: GPL-3.0-or-later
// The filters' integer passes for pictures without alpha in use (inside the picture layer):
// horizontal first, each source row split into 16-bit planes once, in sRGB values or in 16-bit
// linear light.
#pragma once

#include "picture/pixel_rect.h"
#include "picture/raster.h"
#include "picture/stretch_separable.h"

namespace velmora {

// Fills RESULT (24-bit, its size set) from the part WINDOW (wholly inside) of SOURCE (24- or
// 32-bit, alpha ignored). ROWS and COLUMNS carry 14-bit weights (stretch::kWeightBits), one entry
// per destination row and column, counting source pixels from the window's corner; COLUMNS is
// null when the width does not change. LINEAR averages linear light rather than sRGB values.
// Throws std::bad_alloc.
void draw_planes(const stretch::Kernel& kernel, const Raster& source, const PixelRect& window,
                 Raster& result, const stretch::AxisWeights& rows,
                 const stretch::AxisWeights* columns, bool linear);

}  // namespace velmora
