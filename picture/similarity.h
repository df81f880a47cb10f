// SPDX-License-Identifier: GPL-3.0-or-later
// How alike two pictures look: the structural similarity index (SSIM) of Wang, Bovik, Sheikh and
// Simoncelli (2004), on the pictures' luma, with their Gaussian window of sigma 1.5 (11 x 11)
// and constants K1 = 0.01, K2 = 0.03 for 8-bit samples. 1 means the same picture; a photo whose
// compression a viewer cannot see stays above about 0.98. The mean is taken over the pixels
// whose whole window lies inside the picture, as the usual implementations crop it.
#pragma once

#include "picture/raster.h"

namespace velmora {

// The mean SSIM of A and B, two rasters of one size in 24- or 32-bit form (alpha is not
// compared). A picture too small for one whole window (under 11 pixels a side) is compared by
// its luma's mean squared error instead: 1 - MSE / 255^2. Throws EOutOfMemory when its working
// rows (a few of the picture's width) cannot be had, and EInvalidGraphic for rasters of
// different sizes.
double structural_similarity(const Raster& a, const Raster& b);

}  // namespace velmora
