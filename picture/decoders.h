// The decoders, one file each. Each takes the whole file in memory and returns what it decoded,
// or throws: EInvalidGraphic("FORMAT: what was wrong") for a file that is not of its format or
// is damaged, EOutOfMemory ("FORMAT: picture too large") when the picture has more pixels than
// `options.max_pixels` or its allocations would exceed `options.max_raster_bytes` (all counted by
// one LoadBudget, load_budget.h), or when memory cannot be had.
// None reads outside DATA, leaves a pixel unset, or leaks on failure.
#pragma once

#include "picture/graphic.h"
#include "picture/raster.h"

namespace velmora {

Raster decode_bmp(ByteView data, const LoadOptions& options);
Raster decode_xpm(ByteView data, const LoadOptions& options);
Raster decode_png(ByteView data, const LoadOptions& options);
Raster decode_pnm(ByteView data, const LoadOptions& options);
Raster decode_jpeg(ByteView data, const LoadOptions& options);

// ICO and CUR files (header type 1 or 2): every directory entry, in file order.
IconSet decode_ico(ByteView data, const LoadOptions& options);
// ICNS files: every image element, in file order.
IconSet decode_icns(ByteView data, const LoadOptions& options);

}  // namespace velmora
