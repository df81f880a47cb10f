// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding only what the output needs: the load of one file asks its decoder for a reduced scale
// by the size the job's size rule gives the picture, a size that depends on the picture's own,
// which only its header tells. The decoder reports that size (the full-size picture, as seen)
// when it asks, and the target is then worked out from it, so the output has exactly the size of
// the full-size path's.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/size_rule.h"
#include "picture/raster.h"

namespace velmora::engine {

// One file's load. Lives on the stack of the load and the steps after it (the options it fills
// in refer to it), and is neither copied nor moved.
class HintedLoad {
 public:
  // With FAST, OPTIONS ask the decoder for the hint RULE gives the picture; without, they stay
  // as they are and the picture is decoded at full size.
  HintedLoad(const SizeRule& rule, bool fast, LoadOptions& options);
  HintedLoad(const HintedLoad&) = delete;
  HintedLoad& operator=(const HintedLoad&) = delete;

  // The size the target is worked out from: the full-size picture's as its decoder reported it,
  // or LOADED (the picture as loaded) when the decoder reported none (it has no reduced scale,
  // or there was no hint to ask for).
  Size source_size(Size loaded) const { return full_ ? *full_ : loaded; }
  // Whether the picture loaded is smaller than the file's full-size picture.
  bool reduced(Size loaded) const { return full_ && !(*full_ == loaded); }

  // The hint for a picture of WIDTH x HEIGHT (as seen) under RULE: the size the whole picture is
  // scaled to (its target, or larger where a fill crops what overflows), when the target is a
  // size a file can be written at; 0 x 0 (the full size) for a target that fails anyway (an
  // overflowing percentage, a side of 0), so that its failure costs no more than before.
  static DecodeHint hint_of(const SizeRule& rule, int32_t width, int32_t height);

 private:
  const SizeRule& rule_;
  std::optional<Size> full_;
};

}  // namespace velmora::engine
