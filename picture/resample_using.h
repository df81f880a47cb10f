// SPDX-License-Identifier: GPL-3.0-or-later
// resample on a kernel chosen by the caller (inside the picture layer; tests run every kernel
// the processor can run).
#pragma once

#include "picture/resample.h"
#include "picture/stretch_kernel.h"

namespace velmora {

Raster resample_using(const stretch::Kernel& kernel, const Raster& source, int32_t width,
                      int32_t height, const ResampleSettings& settings,
                      size_t max_bytes = LoadOptions{}.max_raster_bytes);
Raster resample_using(const stretch::Kernel& kernel, const Raster& source, const PixelRect& part,
                      int32_t width, int32_t height, const ResampleSettings& settings,
                      size_t max_bytes = LoadOptions{}.max_raster_bytes);

}  // namespace velmora
