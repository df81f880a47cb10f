// SPDX-License-Identifier: GPL-3.0-or-later
// The plan a matrix-shaper profile gives the colour kernels (inside the picture layer; the tests
// reach it to run every kernel on the same plan).
#pragma once

#include <optional>

#include "picture/colour_kernel.h"
#include "picture/raster.h"

namespace velmora::colour {

// The plan for converting pixels in PROFILE's space to sRGB with INTENT, or none when PROFILE is
// not a matrix-shaper RGB profile whose curves the pieces follow within their tolerance (such a
// profile takes Little CMS's general transform). Throws EOutOfMemory.
std::optional<ShaperPlan> plan_for_profile(ByteView profile, RenderingIntent intent);

}  // namespace velmora::colour
