// The size rule of a batch: the size every file is stretched to, from its own size and the job's
// settings. The window's target size is the exact rule; its percentage is worked out by the same
// function as the tool's.
#pragma once

#include <cstdint>

namespace velmora::engine {

// The limits of the number fields where a person types a size or a percentage, and of the tool's
// options for the same values.
constexpr int32_t kMaxSide = 1000000;
constexpr int32_t kMaxPercent = 1000;

struct Size {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Size&) const = default;
};

enum class SizeMode : uint8_t {
  kExact,    // exactly width x height, proportions not kept (the window's target size)
  kPercent,  // the file's own size times percent / 100, truncated
  kFit,      // the largest size inside width x height that keeps the proportions
};

struct SizeRule {
  SizeMode mode = SizeMode::kExact;
  int32_t width = 0;    // kExact and kFit
  int32_t height = 0;   // kExact and kFit
  int32_t percent = 100;  // kPercent
  bool shrink_only = false;  // kFit: a picture that fits the box already keeps its size
};

// The percentage rule: width * PERCENT / 100, then height the same way; each product a checked
// 32-bit multiplication (EIntOverflow, "Arithmetic overflow") and each division truncating toward
// zero. The width is worked out first, so an overflowing width raises before the height is read.
Size percent_of(int32_t width, int32_t height, int32_t percent);

// The largest size inside BOX_W x BOX_H (both > 0) with the proportions of WIDTH x HEIGHT: the
// limiting side takes the box's length, the other is rounded to nearest but never past the box and
// never below 1 pixel. An empty source (a side of 0) gives 0 x 0. With SHRINK_ONLY a source that
// fits the box already keeps its size.
Size fit_inside(int32_t width, int32_t height, int32_t box_w, int32_t box_h, bool shrink_only);

// The target for a picture of WIDTH x HEIGHT under RULE. Throws EIntOverflow (kPercent only).
Size target_size(const SizeRule& rule, int32_t width, int32_t height);

}  // namespace velmora::engine
