// SPDX-License-Identifier: GPL-3.0-or-later
// An independent double-precision resampler for checking the picture layer's filters: every
// weight straight from the kernel's definition, every sum in double, rounded once at the end.
#pragma once

#include <vector>

#include "picture/raster.h"
#include "picture/resample.h"

namespace velmora::test {

// The bytes SOURCE resampled to DW x DH (both > 0) should have with FILTER: 3 values a pixel,
// or 4 when ALPHA (colours averaged premultiplied by alpha, given back straight); in sRGB values
// or, when LINEAR, in linear light by the sRGB standard's curve.
std::vector<int> reference_resample(const Raster& source, int dw, int dh, Filter filter,
                                    bool linear, bool alpha);

}  // namespace velmora::test
