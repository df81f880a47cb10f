// SPDX-License-Identifier: GPL-3.0-or-later
// What a HEIF file's item boxes declare, read before libheif decodes anything: the sizes libheif
// would allocate (a grid's or overlay's canvas, the alpha and auxiliary pictures, the tiles a grid
// names) and how deep the derived pictures reference one another. libheif takes a grid's canvas
// from the grid item itself, not from the size the budget saw, and follows derived pictures by
// recursion, so a file that lies in either must fail here.
#pragma once

#include <cstdint>

#include "picture/raster.h"

namespace velmora {

// How deep derived pictures (grids, overlays, identity transforms) may reference one another from
// the primary picture. A camera's grid is one level; a grid of transformed tiles two.
inline constexpr int kHeifMaxDerivationDepth = 8;

// Checks DATA's items against MAX_PIXELS before decoding. Throws EInvalidGraphic("FORMAT: ...")
// for a structure that contradicts itself (a canvas that is not the picture's size, a grid whose
// references do not match its tiles, a derivation chain past the bound or a loop) and
// EOutOfMemory("FORMAT: picture too large") for a picture past the limit. A file whose boxes
// cannot be read is left for libheif to refuse with its own message.
void check_heif_items(ByteView data, uint64_t max_pixels, const char* format);

}  // namespace velmora
