// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG 2000 pictures, as a bare codestream or in the JP2 file format, decoded with OpenJPEG from
// memory. Apple icon resources hold them as elements of their own.
#pragma once

#include "picture/byte_reader.h"
#include "picture/raster.h"

namespace velmora {

// True when DATA begins with a JPEG 2000 codestream (SOC and SIZ markers: FF 4F FF 51) or with
// the JP2 signature box (00 00 00 0C 6A 50 20 20).
bool is_jpeg2000(ByteView data);

// Decodes a JPEG 2000 picture of one gray, gray and alpha, RGB or RGBA components, each of 1 to
// 16 bits (scaled to 8) and none subsampled. Gives kRgb24 (24 bits a pixel) or, with an alpha
// component, kRgba32 (32). Throws EInvalidGraphic("FORMAT: ...") for damaged or unsupported
// data, EOutOfMemory when the picture has more than `options.max_pixels` pixels, or it and the
// library's working copy of it together would exceed `options.max_raster_bytes`. The library's messages are not shown; everything it allocated is
// freed on every path. FORMAT must outlive the call.
Raster decode_jpeg2000(ByteView data, const LoadOptions& options, const char* format);

}  // namespace velmora
