// SPDX-License-Identifier: GPL-3.0-or-later
// resize_picture: the source holder's picture stretched to an exact size into the target holder.
#pragma once

#include <cstdint>
#include <functional>

#include "picture/image_holder.h"

namespace velmora {

// Hides SOURCE then TARGET; takes both pictures in bitmap form (errors there propagate, both
// holders stay hidden); draws SOURCE's bitmap stretched to WIDTH x HEIGHT into a new bitmap and
// moves its pixels into TARGET's bitmap form, which stays the same object. Any error while
// creating, drawing or handing over is dropped and gives false, TARGET keeping its picture.
// Shows SOURCE then TARGET; returns whether TARGET received the new bitmap.
bool resize_picture(TImage& source, TImage& target, int32_t width, int32_t height);

// The same with the drawing given: DRAW makes the new bitmap's pixels from SOURCE's bitmap (24-bit
// pixels, as the stretch's are, or 32-bit for an output that keeps transparency) in place of the
// stretch to an exact size. Its errors are dropped
// as the stretch's are.
bool resize_picture_drawn(TImage& source, TImage& target,
                          const std::function<Raster(const Raster&)>& draw);

}  // namespace velmora
