// resize_picture: the source holder's picture stretched to an exact size into the target holder.
#pragma once

#include <cstdint>

#include "picture/image_holder.h"
#include "picture/resample.h"

namespace velmora {

// Hides SOURCE then TARGET; takes both pictures in bitmap form (errors there propagate, both
// holders stay hidden); draws SOURCE's bitmap stretched to WIDTH x HEIGHT into a new bitmap and
// moves its pixels into TARGET's bitmap form, which stays the same object. Any error while
// creating, drawing or handing over is dropped and gives false, TARGET keeping its picture.
// Shows SOURCE then TARGET; returns whether TARGET received the new bitmap.
bool resize_picture(TImage& source, TImage& target, int32_t width, int32_t height);

// The same, drawn by resample with SETTINGS (the default settings draw as above).
bool resize_picture(TImage& source, TImage& target, int32_t width, int32_t height,
                    const ResampleSettings& settings);

}  // namespace velmora
