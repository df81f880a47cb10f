// The bitmap form of a picture, taken by moving its pixels rather than copying them.
#pragma once

#include "picture.h"

namespace velmora::toolkit {

// PICTURE in bitmap form, as TPicture::bitmap() gives it: the same graphic when it is a bitmap
// already, an empty bitmap for an empty picture, otherwise a new bitmap with the current image's
// pixels, mask, layout and transparency settings replacing the old graphic (the holder is
// notified). The old graphic is freed by the conversion, so its image is moved into the bitmap
// instead of copied: a 12-megapixel picture is not copied once more on its way to the preview.
TBitmap& take_bitmap_form(TPicture& picture);

}  // namespace velmora::toolkit
