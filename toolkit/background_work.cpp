// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/background_work.h"

#include <algorithm>
#include <utility>

namespace velmora::toolkit {

// All slots exist before any thread starts, so idle_locked never reads slots_ while it grows. Each
// thread keeps its own slot's address, which the unique_ptr keeps fixed.
BackgroundWork::BackgroundWork(int threads) {
  const int n = std::max(threads, 1);
  for (int i = 0; i < n; ++i) slots_.push_back(std::make_unique<Slot>());
  for (int i = 0; i < n; ++i) threads_.emplace_back([this, slot = slots_[size_t(i)].get()] { run(*slot); });
}

BackgroundWork::~BackgroundWork() { close(); }

void BackgroundWork::post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    waiting_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void BackgroundWork::replace(std::vector<Task> tasks, bool stop_running) {
  std::deque<Task> dropped;  // destroyed outside the lock: a task may own large things
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return;
    dropped.swap(waiting_);
    for (Task& t : tasks) waiting_.push_back(std::move(t));
    // Only busy slots get the flag. run clears a slot's flag when it takes its next task, so a
    // stop meant for a replaced task never reaches the one after it.
    if (stop_running) {
      for (const auto& slot : slots_)
        if (slot->busy) slot->stop.store(true, std::memory_order_relaxed);
    }
  }
  wake_.notify_all();
  // With an empty list and nothing running, the pool is idle now, and no worker will finish to
  // wake the waiters, so this call does it.
  bool now_idle = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now_idle = idle_locked();
  }
  if (now_idle) idle_.notify_all();
}

bool BackgroundWork::idle_locked() const {
  if (!waiting_.empty()) return false;
  return std::none_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->busy; });
}

bool BackgroundWork::idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_locked();
}

void BackgroundWork::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  // After close the thread list is empty, so waiters return instead of blocking on tasks that were
  // dropped.
  idle_.wait(lock, [this] { return idle_locked() || (closing_ && threads_.empty()); });
}

void BackgroundWork::close() {
  std::deque<Task> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    dropped.swap(waiting_);
    for (const auto& slot : slots_) slot->stop.store(true, std::memory_order_relaxed);
    threads.swap(threads_);
  }
  wake_.notify_all();
  // The join is outside the lock because a running task takes the lock once more when it ends,
  // before its thread sees closing_ and returns.
  for (std::thread& t : threads) t.join();
  idle_.notify_all();
}

void BackgroundWork::run(Slot& slot) {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Close empties the queue, so a woken thread ends rather than taking more work.
      wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
      if (closing_) return;
      task = std::move(waiting_.front());
      waiting_.pop_front();
      slot.busy = true;
      slot.stop.store(false, std::memory_order_relaxed);
    }
    try {
      task(slot.stop);
    } catch (...) {
      // A task reports its own failures; one that escapes ends that task, not the thread.
    }
    task = nullptr;  // what it owns goes before the work counts as done
    bool now_idle = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.busy = false;
      now_idle = idle_locked();
    }
    if (now_idle) idle_.notify_all();
  }
}

}  // namespace velmora::toolkit
