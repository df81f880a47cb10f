// The size each file is resized to, from its own size and the command line.
#pragma once

#include <cstdint>

#include "batch/batch_options.h"

namespace velmora::batch {

struct Size {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The window's percentage rule: width * PERCENT / 100, then height the same way; each product a
// checked 32-bit multiplication (EIntOverflow, "Arithmetic overflow") and each division
// truncating. The width is worked out first.
Size percent_of(int32_t width, int32_t height, int32_t percent);

// The largest size inside BOX_W x BOX_H (both > 0) with the proportions of WIDTH x HEIGHT:
// the limiting side takes the box's length, the other is rounded to nearest but never past the
// box and never below 1 pixel. An empty source (a side of 0) gives 0 x 0. With SHRINK_ONLY a
// source that fits the box already keeps its size.
Size fit_inside(int32_t width, int32_t height, int32_t box_w, int32_t box_h, bool shrink_only);

// The target for a file of WIDTH x HEIGHT under OPTIONS (whose mode is not kNone).
Size target_size(const BatchOptions& options, int32_t width, int32_t height);

}  // namespace velmora::batch
