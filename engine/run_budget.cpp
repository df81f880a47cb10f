// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

#include "picture/errors.h"

namespace velmora::engine {
namespace {

// How often a waiting worker looks at the stop flag, which nothing notifies.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

// Per pixel of the source: its raster (four bytes at most) and about as much again for what a
// decoder or a step after it holds beside it for a while (a library's rows, a turned copy).
constexpr uint64_t kSourceBytesPerPixel = 5;
// Per pixel of the output: its raster and what its encoder holds while it writes (the
// libraries' own planes: YUV for WebP and AV1, floating-point planes for JPEG XL).
uint64_t output_bytes_per_pixel(OutputFormat format) {
  switch (format) {
    case OutputFormat::kJpeg: return 4 + 1;
    case OutputFormat::kPng: return 4 + 2;
    case OutputFormat::kWebp: return 4 + 8;
    case OutputFormat::kAvif: return 4 + 12;
    case OutputFormat::kJpegXl: return 4 + 28;
  }
  return 4 + 28;
}
// Tables, rows and the encoded file of a small picture.
constexpr uint64_t kFixedBytes = uint64_t{16} << 20;

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

size_t as_size(uint64_t v) {
  return v > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : size_t(v);
}

}  // namespace

size_t default_run_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  uint64_t limit = pages > 0 && page > 0 ? saturating_mul(uint64_t(pages), uint64_t(page)) / 2
                                         : uint64_t{4} << 30;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit rl;
    if (::getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
      limit = std::min<uint64_t>(limit, uint64_t(rl.rlim_cur) / 2);
    }
  }
  return as_size(std::max<uint64_t>(limit, kFixedBytes));
}

uint64_t file_memory_estimate(uint64_t source_w, uint64_t source_h, uint64_t target_w,
                              uint64_t target_h, OutputFormat format) {
  const uint64_t source = saturating_mul(saturating_mul(source_w, source_h), kSourceBytesPerPixel);
  const uint64_t output =
      saturating_mul(saturating_mul(target_w, target_h), output_bytes_per_pixel(format));
  return saturating_add(saturating_add(source, output), kFixedBytes);
}

std::string megabytes(uint64_t bytes) {
  return std::to_string(bytes / 1000000 + (bytes % 1000000 != 0)) + " MB";
}

size_t RunBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

void RunBudget::take(size_t bytes, const std::atomic<bool>* stop) {
  if (bytes > total_) {
    throw EOutOfMemory("needs about " + megabytes(bytes) +
                       ", more than the run's memory budget of " + megabytes(total_) +
                       " (--max-memory)");
  }
  std::unique_lock lock(mutex_);
  while (held_ + bytes > total_) {
    if (stop && stop->load()) throw ELoadStopped();
    freed_.wait_for(lock, kStopPoll);
  }
  held_ += bytes;
  peak_ = std::max(peak_, held_);
}

void RunBudget::take_more(size_t bytes) {
  std::lock_guard lock(mutex_);
  held_ = bytes > std::numeric_limits<size_t>::max() - held_ ? std::numeric_limits<size_t>::max()
                                                             : held_ + bytes;
  peak_ = std::max(peak_, held_);
}

void RunBudget::give_back(size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= std::min(bytes, held_);
  }
  freed_.notify_all();
}

void BudgetShare::need(uint64_t bytes) {
  if (!budget_) return;
  const size_t wanted = as_size(bytes);
  if (wanted <= held_) return;
  if (held_ == 0) {
    budget_->take(wanted, stop_);
  } else {
    budget_->take_more(wanted - held_);
  }
  held_ = wanted;
}

void BudgetShare::release() {
  if (budget_ && held_ > 0) budget_->give_back(held_);
  held_ = 0;
}

}  // namespace velmora::engine
