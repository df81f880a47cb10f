// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/heap_policy.h"

#include <malloc.h>

namespace velmora::engine {
namespace {

// 1 GiB: blocks up to this size come from the heap, and freed space up to it is kept.
constexpr int kLargeBlockLimit = 1 << 30;

}  // namespace

void keep_rasters_for_reuse() {
  mallopt(M_MMAP_THRESHOLD, kLargeBlockLimit);
  mallopt(M_TRIM_THRESHOLD, kLargeBlockLimit);
}

}  // namespace velmora::engine
