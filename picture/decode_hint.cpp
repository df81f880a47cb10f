// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/decode_hint.h"

#include <algorithm>

namespace velmora {

DecodeHint hint_for(const LoadOptions& options, int32_t seen_w, int32_t seen_h) {
  // A callback, when set, wins over the fixed width and height, and is asked with the sides as
  // seen.
  if (options.decode_hint_for) return options.decode_hint_for(seen_w, seen_h);
  return {options.decode_hint_width, options.decode_hint_height};
}

DecodeHint stored_hint(const LoadOptions& options, int32_t stored_w, int32_t stored_h,
                       bool swapped) {
  if (!swapped) return hint_for(options, stored_w, stored_h);
  // Asked with the stored sides swapped into the seen order, then answered back swapped: a seen
  // hint of 200 x 100 becomes 100 x 200 stored.
  const DecodeHint seen = hint_for(options, stored_h, stored_w);
  return {seen.height, seen.width};
}

bool holds_hint(int64_t w, int64_t h, DecodeHint hint) {
  if (hint.width <= 0 && hint.height <= 0) return false;
  // Sides below 2^31 times a margin of 2: no overflow.
  return w >= int64_t(std::max(hint.width, 0)) * kHintMargin &&
         h >= int64_t(std::max(hint.height, 0)) * kHintMargin;
}

}  // namespace velmora
