// SPDX-License-Identifier: GPL-3.0-or-later
// The decode hint as the decoders that can decode at a reduced scale read it (JPEG, camera raw):
// which hint holds for a picture, and whether a reduced size still leaves the final stretch enough
// pixels.
#pragma once

#include <cstdint>

#include "picture/raster.h"

namespace velmora {

// A reduced decode keeps at least this many pixels for every pixel of the hint, in each
// direction: the stretch that follows then averages two or more samples into every output pixel,
// and against the full-size decode the result stays above 40 dB PSNR on photos and free of
// aliasing on rings (bench_decode_scales shows the figures for each scale).
inline constexpr int64_t kHintMargin = 2;

// The hint for a picture whose full size, as seen, is SEEN_W x SEEN_H: the answer of
// decode_hint_for when the caller set it, otherwise the fixed hint of OPTIONS.
DecodeHint hint_for(const LoadOptions& options, int32_t seen_w, int32_t seen_h);

// The hint for a picture stored as STORED_W x STORED_H, in the stored picture's directions: asked
// of hint_for for the picture as seen, which has its sides the other way round when SWAPPED (a
// quarter turn of its orientation is applied after decoding).
DecodeHint stored_hint(const LoadOptions& options, int32_t stored_w, int32_t stored_h,
                       bool swapped);

// Whether a raster of W x H, as seen, holds kHintMargin times HINT in each direction. A hint side
// of 0 or less asks nothing of that side; a hint of no sides at all is held by no reduction.
bool holds_hint(int64_t w, int64_t h, DecodeHint hint);

}  // namespace velmora
