// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/file_size_target.h"

#include <utility>

namespace velmora::engine {

SizedFile fit_file_size(int quality, uint64_t max_bytes,
                        const std::function<std::vector<uint8_t>(int quality)>& encode_at) {
  SizedFile best;  // the highest quality that fits so far
  SizedFile smallest;
  bool have_best = false;
  int encodings = 0;
  auto attempt = [&](int q) {
    std::vector<uint8_t> bytes = encode_at(q);
    ++encodings;
    if (bytes.size() <= max_bytes) {
      if (!have_best || q > best.quality) {
        best.bytes = std::move(bytes);
        best.quality = q;
        have_best = true;
      }
      return true;
    }
    if (smallest.bytes.empty() || bytes.size() < smallest.bytes.size()) {
      smallest.bytes = std::move(bytes);
      smallest.quality = q;
    }
    return false;
  };
  // Qualities from LO to HI are still open; everything above HI is known not to fit.
  int lo = 1, hi = quality - 1;
  if (!attempt(quality)) {
    while (lo <= hi && encodings < kMaxSizeSearchEncodings) {
      const int mid = lo + (hi - lo + 1) / 2;
      if (attempt(mid)) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
  }
  SizedFile result = have_best ? std::move(best) : std::move(smallest);
  result.reached = have_best;
  result.encodings = encodings;
  return result;
}

}  // namespace velmora::engine
