// SPDX-License-Identifier: GPL-3.0-or-later
// One thing made away from the GUI thread at a time, for whoever asked last: each request replaces
// the one before it (a request still waiting is dropped, one still running is asked to stop), and
// only the newest request's result is handed to the GUI thread, through its event loop. The file
// list's folders and the preview's pictures are made this way, so that a quick succession of
// requests never blocks the window and never shows anything but the last.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <QMetaObject>
#include <QObject>

#include "toolkit/background_work.h"

namespace velmora::toolkit {

template <typename Result>
class LatestRequest {
 public:
  // Makes a result on the worker thread; STOP is set once a newer request (or the owner's end)
  // makes it unwanted. It must not throw: failures are part of the result.
  using Make = std::function<Result(const std::atomic<bool>& stop)>;
  // Runs on the GUI thread with the newest request's result.
  using Deliver = std::function<void(Result& result)>;

  // Made on the GUI thread, which DELIVER runs on.
  explicit LatestRequest(Deliver deliver) : deliver_(std::move(deliver)) {}
  ~LatestRequest() { work_.close(); }
  LatestRequest(const LatestRequest&) = delete;
  LatestRequest& operator=(const LatestRequest&) = delete;

  void request(Make make) {
    const uint64_t generation = ++generation_;
    pending_ = true;
    std::vector<BackgroundWork::Task> task;
    task.push_back([this, generation, make = std::move(make)](const std::atomic<bool>& stop) {
      Result result = make(stop);
      if (stop.load(std::memory_order_relaxed)) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.emplace(generation, std::move(result));
      }
      // Dropped with the context object if the owner is gone by then.
      QMetaObject::invokeMethod(&context_, [this] { deliver_ready(); }, Qt::QueuedConnection);
    });
    work_.replace(std::move(task), true);
  }

  // Nothing asked so far is delivered.
  void cancel() {
    ++generation_;
    pending_ = false;
    work_.replace({}, true);
  }

  // A request whose result has not been delivered yet.
  bool pending() const { return pending_; }

  // Blocks until the newest request's result is made, and delivers it now instead of through the
  // event loop. For the commands that need the result before they go on, and for tests.
  void settle() {
    while (pending_) {
      work_.wait_idle();
      if (!deliver_ready()) pending_ = false;  // its task ended without a result
    }
  }

 private:
  // Delivers the newest result if it is ready; whether anything was ready.
  bool deliver_ready() {
    std::optional<std::pair<uint64_t, Result>> ready;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready.swap(ready_);
    }
    if (!ready) return false;
    if (ready->first == generation_ && pending_) {
      pending_ = false;
      deliver_(ready->second);
    }
    return true;
  }

  Deliver deliver_;
  uint64_t generation_ = 0;  // GUI thread only
  bool pending_ = false;     // GUI thread only
  std::mutex mutex_;
  std::optional<std::pair<uint64_t, Result>> ready_;
  QObject context_;
  BackgroundWork work_{1};  // last: its thread ends before the members it uses go
};

}  // namespace velmora::toolkit
