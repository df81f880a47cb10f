// SPDX-License-Identifier: GPL-3.0-or-later
// A target file size for the lossy formats ("at most 300 kB"): the highest quality, up to the
// chosen one, whose file fits, found by a bounded search.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace velmora::engine {

// No search encodes one picture more often than this: the chosen quality, then halving the range
// below it, which settles any quality from 1 to 100.
constexpr int kMaxSizeSearchEncodings = 8;

struct SizedFile {
  std::vector<uint8_t> bytes;
  int quality = 0;      // the quality BYTES were encoded at
  bool reached = true;  // BYTES fit the target
  int encodings = 0;    // how many encodings the search made
};

// The file ENCODE_AT makes at the highest quality from 1 to QUALITY whose size is at most
// MAX_BYTES, assuming the size grows with the quality; when even quality 1 does not fit, the
// smallest file tried, with `reached` false. At most kMaxSizeSearchEncodings calls of ENCODE_AT,
// the first at QUALITY (which settles it when that file fits). Exceptions of ENCODE_AT pass
// through.
SizedFile fit_file_size(int quality, uint64_t max_bytes,
                        const std::function<std::vector<uint8_t>(int quality)>& encode_at);

}  // namespace velmora::engine
