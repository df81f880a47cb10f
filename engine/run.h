// SPDX-License-Identifier: GPL-3.0-or-later
// A run over a list of files on worker threads: each worker loads, stretches and encodes one file
// at a time; the files are committed (written into place) one after another in list order, so
// outcomes become final in that order whatever the number of workers, and a stop between two
// files leaves every earlier file written and no later one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine/job.h"
#include "engine/run_budget.h"

namespace velmora::engine {

// Far above any useful number of workers, low enough that a typo cannot exhaust the system.
constexpr int kMaxWorkers = 256;

struct RunOptions {
  int workers = 0;  // 0: one per processor; never more than one per file
  // Load and describe each file; write nothing.
  bool describe_only = false;
  // After a file that fails to write, no later file is written or made final (the window's
  // rule: the command ends at that file).
  bool stop_after_failed_write = false;
  // A file is committed only once allow() has let it be: the caller steps through the files
  // itself (the window asks its progress dialog before each file). Off: as soon as it is ready.
  bool paced = false;
  // Keep the picture of the last file loaded, in list order among the files made final, for
  // take_last_loaded() (the window's in_image holds it afterwards).
  bool keep_last_loaded = false;
  // A stop asked for from outside (a signal handler sets it nonzero); read, never written.
  const std::atomic<int>* stop = nullptr;
  // The memory the files in progress may hold together (engine/run_budget.h), in bytes; 0:
  // default_run_memory(). A worker whose file would not fit waits for the others; a file that
  // could never fit fails with its reason.
  size_t max_memory = 0;
  // Called on the run's threads each time another outcome becomes final and once when the run is
  // over. Must be quick and thread-safe (it wakes the caller's thread).
  std::function<void()> on_change;
};

// The number of workers a run of FILES files gets under OPTIONS.
int worker_count(const RunOptions& options, size_t files);

class Run {
 public:
  // Starts the run at once. FILES[i].output is unused when describing. When the system lets
  // fewer threads be started than asked for, the run has as many workers as it got; throws
  // std::system_error when it gets none.
  Run(std::vector<FileJob> files, JobSettings settings, RunOptions options);
  // Cancels and waits for the run's threads.
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  size_t size() const { return files_.size(); }
  int workers() const { return int(threads_.size()); }
  // The most the run's files have held of its memory budget at once.
  size_t memory_peak() const { return budget_.peak(); }

  // Paced runs: files below COUNT may be committed.
  void allow(size_t count);
  // No file is started or committed after this; files being loaded or written are finished, and
  // those not made final are kInterrupted.
  void cancel();

  // How many outcomes, from the first on, are final.
  size_t finalized() const;
  // How many files a worker has taken (for a progress line).
  size_t started() const;
  // Whether every thread of the run has ended; all outcomes are final then.
  bool done() const;
  // Blocks until more than SEEN outcomes are final, the run is over, or TIMEOUT passes.
  void wait_for_change(size_t seen, std::chrono::milliseconds timeout) const;
  // Blocks until the run is over.
  void wait() const;

  // The outcome of file I, once I < finalized() (or the run is over).
  const FileOutcome& outcome(size_t i) const { return outcomes_[i]; }

  // After the run: the last file loaded (see RunOptions::keep_last_loaded) and the last picture
  // written, in its JPEG form; nullptr when there is none. Each can be taken once.
  std::unique_ptr<TGraphic> take_last_loaded();
  std::unique_ptr<TGraphic> take_last_written();

 private:
  struct Held {
    size_t index;
    std::unique_ptr<TGraphic> picture;
  };

  bool stopped() const;  // with mutex_ held
  void work();
  void commit_in_order();
  void finish();
  void notify();

  const std::vector<FileJob> files_;
  const JobSettings settings_;
  const RunOptions options_;
  size_t lookahead_ = 0;
  RunBudget budget_;
  // Set once the run stops, for the loads in progress to see (LoadOptions::stop).
  std::atomic<bool> load_stop_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::optional<PreparedFile>> prepared_;  // ready, not yet committed
  std::vector<FileOutcome> outcomes_;
  size_t next_ = 0;
  size_t finalized_ = 0;
  size_t allowed_ = 0;
  bool cancelled_ = false;
  bool failed_write_ = false;
  bool done_ = false;
  std::vector<Held> held_;
  std::unique_ptr<TGraphic> last_loaded_;
  std::unique_ptr<TGraphic> last_written_;

  std::vector<std::thread> threads_;  // the workers, joined by the committer
  std::thread committer_;
};

}  // namespace velmora::engine
