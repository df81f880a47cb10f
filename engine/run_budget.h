// SPDX-License-Identifier: GPL-3.0-or-later
// The memory one run may hold at once, shared by its workers. Each file takes its share when its
// picture's size is first known (the header, before the decoder allocates it) and gives it back
// once its output is made, so that the number of workers never multiplies what a run may cost:
// a worker whose file would not fit waits for the others, and a file that could never fit fails
// with its reason.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "engine/size_rule.h"
#include "picture/output_formats.h"

namespace velmora::engine {

// What a run may hold when nobody says: half the machine's memory, and half the process's
// address-space or data limit when one is set (the rest is for the program itself, its threads'
// stacks, and everything else on the machine).
size_t default_run_memory();

// What making one output of a picture of SOURCE_W x SOURCE_H at TARGET_W x TARGET_H in FORMAT
// costs at most, about: the decoded picture and a library's copy of it, the output picture and
// what its encoder holds while it writes.
uint64_t file_memory_estimate(uint64_t source_w, uint64_t source_h, uint64_t target_w,
                              uint64_t target_h, OutputFormat format);

// "1200 MB": a size for messages, in megabytes of 10^6 bytes, rounded up.
std::string megabytes(uint64_t bytes);

class RunBudget {
 public:
  explicit RunBudget(size_t total) : total_(total) {}
  RunBudget(const RunBudget&) = delete;
  RunBudget& operator=(const RunBudget&) = delete;

  size_t total() const { return total_; }
  // The most the run's files have held at once.
  size_t peak() const;

  // Takes BYTES for a file that holds nothing of the budget yet, waiting while the files in
  // progress hold too much for it to fit. Throws EOutOfMemory when BYTES is more than the whole
  // budget, ELoadStopped when STOP is set while waiting.
  void take(size_t bytes, const std::atomic<bool>* stop);
  // Takes BYTES more for a file that already holds a share, at once: a file that waited while
  // holding memory could wait for another that waits for it.
  void take_more(size_t bytes);
  void give_back(size_t bytes);

 private:
  const size_t total_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  size_t held_ = 0;
  size_t peak_ = 0;
};

// One file's share of a run's budget, given back when it ends.
class BudgetShare {
 public:
  BudgetShare(RunBudget* budget, const std::atomic<bool>* stop) : budget_(budget), stop_(stop) {}
  ~BudgetShare() { release(); }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

  // Makes the share at least BYTES (waiting only for the first share, see RunBudget).
  void need(uint64_t bytes);
  void release();
  bool taken() const { return held_ > 0; }

 private:
  RunBudget* budget_;
  const std::atomic<bool>* stop_;
  size_t held_ = 0;
};

}  // namespace velmora::engine
