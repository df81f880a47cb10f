// SPDX-License-Identifier: GPL-3.0-or-later
// The size rule of a batch: how every file's output size follows from its own size. One rule for
// every mode: the window's target size is the stretch (or the mode its Options choose), its
// percentage is worked out by the same function as the tool's, and the geometry of each mode
// (crop, scale, canvas) is engine/sizing.h.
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
  kExact,      // stretched to exactly width x height, proportions not kept (the default)
  kPercent,    // the file's own size times percent / 100, truncated
  kFit,        // the largest size inside width x height that keeps the proportions
  kFill,       // covers width x height keeping the proportions; what overflows is cropped
  kPad,        // fitted inside width x height, on a canvas of width x height (the background)
  kLongEdge,   // the longer side becomes `edge`, the other follows
  kShortEdge,  // the shorter side becomes `edge`, the other follows
  kWidth,      // the width becomes `edge`, the height follows
  kHeight,     // the height becomes `edge`, the width follows
};

// Where the crop window of a fill lies.
enum class CropAnchor : uint8_t {
  kCentre,  // centred on the picture
  kSmart,   // on the most detailed region (picture/detail.h)
};

struct SizeRule {
  SizeMode mode = SizeMode::kExact;
  int32_t width = 0;    // exact, fit, fill, pad; negative counts as 0
  int32_t height = 0;   // exact, fit, fill, pad; negative counts as 0
  int32_t percent = 100;  // percent
  // Never enlarge: a picture already small enough keeps its size (for exact and percent, each
  // side separately; for fill, the part of the target it covers; for pad, on the full canvas).
  bool shrink_only = false;
  int32_t edge = 0;     // long edge, short edge, width, height; negative counts as 0
  CropAnchor anchor = CropAnchor::kCentre;  // fill
  bool operator==(const SizeRule&) const = default;
};

// The percentage rule: width * PERCENT / 100, then height the same way; each product a checked
// 32-bit multiplication (EIntOverflow, "Arithmetic overflow") and each division truncating toward
// zero. The width is worked out first, so an overflowing width raises before the height is read.
Size percent_of(int32_t width, int32_t height, int32_t percent);

// The largest size inside BOX_W x BOX_H with the proportions of WIDTH x HEIGHT: the limiting side
// takes the box's length, the other is rounded to nearest but never past the box and never below
// 1 pixel. An empty source (a side of 0) or an empty box gives 0 x 0. With SHRINK_ONLY a source
// that fits the box already keeps its size.
Size fit_inside(int32_t width, int32_t height, int32_t box_w, int32_t box_h, bool shrink_only);

// The size of the output for a picture of WIDTH x HEIGHT under RULE (the canvas, for pad and
// fill). Throws EIntOverflow (a percentage, or a side that follows, past 32 bits).
Size target_size(const SizeRule& rule, int32_t width, int32_t height);

// The window's rule: its target WIDTH x HEIGHT applied in MODE. The edge modes take their
// length from the target: the long edge its longer side, the short edge its shorter side, the
// width mode its width and the height mode its height, so the picture's edge of that kind meets
// the target's. A percentage mode is the stretch: the window works its percentage out into the
// target itself.
SizeRule rule_for_target(SizeMode mode, int32_t width, int32_t height, bool shrink_only,
                         CropAnchor anchor);

}  // namespace velmora::engine
