// SPDX-License-Identifier: GPL-3.0-or-later
// The background that transparent pixels are put on, for outputs without transparency, and the
// mask turned into alpha for outputs with it. Black is what the program always did (the stretch
// premultiplies onto black); any other colour is the user's setting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/settings.h"
#include "picture/raster.h"

namespace velmora::engine {

// Puts RASTER on the colour BACKGROUND (0xRRGGBB): a 32-bit raster whose alpha is in use is
// composed over it and becomes 24-bit, and masked pixels take the colour. Black changes nothing
// (the stretch's own rule gives black). Metadata, mask and transparency settings stay. MAX_BYTES
// bounds the composed copy; throws EOutOfMemory past it.
void put_on_background(Raster& raster, uint32_t background, size_t max_bytes);

// What a loaded picture gets before it is sized under SETTINGS: put_on_background for the
// stretch's own paths; with a filter that averages alpha (picture/resample.h) only the masked
// pixels take the colour here, and the alpha waits to be blended after the filter
// (engine/size_picture.h). The window's preview and the batch both load through it.
void put_on_background(Raster& raster, const Settings& settings, size_t max_bytes);

// For outputs that keep transparency, which have no mask: a raster with masked pixels becomes
// 32-bit, each masked pixel fully transparent and the others as they were (opaque, unless a
// 32-bit raster's alpha is in use). A raster without masked pixels is left as it is. MAX_BYTES
// bounds the 32-bit copy; throws EOutOfMemory past it.
void mask_to_alpha(Raster& raster, size_t max_bytes);

}  // namespace velmora::engine
