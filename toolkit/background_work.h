// SPDX-License-Identifier: GPL-3.0-or-later
// Work done away from the GUI thread by a fixed set of threads. Tasks wait in the order they were
// handed over and each runs on the first free thread. Every task is handed a stop flag, which is
// set once its owner no longer wants what it makes (a newer request replaced it, or the owner is
// going): a task looks at it between its steps and ends early.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::toolkit {

class BackgroundWork {
 public:
  using Task = std::function<void(const std::atomic<bool>& stop)>;

  // THREADS threads (at least one), started now.
  explicit BackgroundWork(int threads);
  // close().
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // TASK waits behind those already waiting.
  void post(Task task);
  // The waiting tasks become TASKS, in that order (none for an empty list); with STOP_RUNNING the
  // running ones are asked to stop as well.
  void replace(std::vector<Task> tasks, bool stop_running);
  // Blocks until no task runs or waits.
  void wait_idle();
  bool idle() const;
  // Drops the waiting tasks, asks the running ones to stop and waits for the threads to end.
  // Nothing runs afterwards; a task handed over later is dropped. An owner calls it before the
  // members its tasks use are destroyed.
  void close();

 private:
  struct Slot {
    std::atomic<bool> stop{false};
    bool busy = false;
  };
  void run(Slot& slot);
  bool idle_locked() const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Task> waiting_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> threads_;
  bool closing_ = false;
};

}  // namespace velmora::toolkit
