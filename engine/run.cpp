// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/run.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "picture/helper_pool.h"

namespace velmora::engine {
namespace {

// How often a waiting thread looks at the outside stop flag, which nothing notifies.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

constexpr size_t kNone = std::numeric_limits<size_t>::max();

// SETTINGS for a run of FILES on WORKERS threads, with the run's pool of helper processes. A run
// of fewer files than the machine has cores lets each file's decoder use its share of the cores
// its workers leave idle; a longer run keeps one thread a file.
JobSettings settings_for_run(JobSettings settings, size_t files, int workers) {
  const size_t cores = std::max<size_t>(std::thread::hardware_concurrency(), 1);
  settings.decode_threads =
      files < cores ? int(std::max<size_t>(cores / size_t(std::max(workers, 1)), 1)) : 1;
  // A camera raw helper lives for the whole run, unless the caller brought a pool of its own.
  if (!settings.helpers) settings.helpers = std::make_shared<HelperPool>();
  return settings;
}

}  // namespace

int worker_count(const RunOptions& options, size_t files) {
  size_t n = options.workers > 0 ? size_t(options.workers)
                                 : size_t(std::thread::hardware_concurrency());
  n = std::clamp<size_t>(n, 1, size_t(kMaxWorkers));
  return int(std::min(n, std::max<size_t>(files, 1)));
}

Run::Run(std::vector<FileJob> files, JobSettings settings, RunOptions options)
    : files_(std::move(files)),
      settings_(settings_for_run(std::move(settings), files_.size(),
                                worker_count(options, files_.size()))),
      options_(std::move(options)),
      budget_(options_.max_memory > 0 ? options_.max_memory : default_run_memory()),
      prepared_(files_.size()),
      outcomes_(files_.size()),
      allowed_(options_.paced ? 0 : kNone) {
  const int wanted = worker_count(options_, files_.size());
  threads_.reserve(size_t(wanted));
  // Held while the threads are started: none takes a file, and the committer does not look at
  // the workers, before the run knows how many it got.
  std::unique_lock lock(mutex_);
  // The committer first: without it no file could be made final. Workers are started while the
  // system lets them be; those it refuses are not needed for the run to finish.
  committer_ = std::thread([this] { commit_in_order(); });
  for (int k = 0; k < wanted; ++k) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (...) {
      if (!threads_.empty()) break;
      cancelled_ = true;
      lock.unlock();
      changed_.notify_all();
      committer_.join();
      throw;
    }
  }
  // Workers may run ahead of the commits by this many files: enough to keep every worker busy
  // while one file waits for its turn, few enough that waiting outputs cost little memory.
  lookahead_ = threads_.size() * 2;
  lock.unlock();
  changed_.notify_all();
}

Run::~Run() {
  cancel();
  if (committer_.joinable()) committer_.join();
}

bool Run::stopped() const {
  return cancelled_ || failed_write_ || (options_.stop && options_.stop->load() != 0);
}

void Run::allow(size_t count) {
  {
    std::lock_guard lock(mutex_);
    allowed_ = std::max(allowed_, count);
  }
  changed_.notify_all();
}

void Run::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  load_stop_.store(true);
  changed_.notify_all();
}

size_t Run::finalized() const {
  std::lock_guard lock(mutex_);
  return finalized_;
}

size_t Run::started() const {
  std::lock_guard lock(mutex_);
  return next_;
}

bool Run::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void Run::wait_for_change(size_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return done_ || finalized_ > seen; });
}

void Run::wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return done_; });
}

std::unique_ptr<TGraphic> Run::take_last_loaded() {
  std::lock_guard lock(mutex_);
  return std::move(last_loaded_);
}

std::unique_ptr<TGraphic> Run::take_last_written() {
  std::lock_guard lock(mutex_);
  return std::move(last_written_);
}

void Run::notify() {
  changed_.notify_all();
  if (options_.on_change) options_.on_change();
}

void Run::work() {
  const LoadContext context{&load_stop_, &budget_};
  TImage in, out;
  size_t held = kNone;  // the file whose picture IN still holds
  for (;;) {
    size_t i;
    {
      std::unique_lock lock(mutex_);
      while (!stopped() && next_ < files_.size() && next_ >= finalized_ + lookahead_)
        changed_.wait_for(lock, kStopPoll);
      if (stopped() || next_ >= files_.size()) break;
      i = next_++;
    }
    PreparedFile file;
    if (options_.describe_only) {
      file.outcome = describe_file(files_[i], settings_, in, context);
      held = kNone;
    } else {
      file = prepare_file(files_[i], settings_, in, out, context);
      // A picture decoded at a reduced scale is not the one the caller keeps: the file is loaded
      // again at full size if it is the last (see finish).
      held = file.outcome.loaded && !file.reduced ? i : kNone;
      if (!options_.keep_last_loaded) {
        in.picture().set_graphic(nullptr);
        held = kNone;
      }
    }
    {
      std::lock_guard lock(mutex_);
      prepared_[i] = std::move(file);
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  if (held != kNone && in.picture().graphic()) held_.push_back({held, in.picture().release_graphic()});
}

void Run::commit_in_order() {
  std::unique_lock lock(mutex_);
  while (finalized_ < files_.size()) {
    const size_t i = finalized_;
    while (!stopped() && !(prepared_[i] && i < allowed_)) changed_.wait_for(lock, kStopPoll);
    if (stopped()) {
      // The loads in progress end early: their files are not made final anyway.
      load_stop_.store(true);
      break;
    }
    PreparedFile file = std::move(*prepared_[i]);
    prepared_[i].reset();
    lock.unlock();
    if (!options_.describe_only) commit_file(files_[i], file);
    std::unique_ptr<TGraphic> replaced;
    lock.lock();
    if (file.outcome.kind == Outcome::kWritten && file.picture) {
      replaced = std::move(last_written_);
      last_written_ = std::move(file.picture);
    }
    if (file.outcome.kind == Outcome::kNotWritten && options_.stop_after_failed_write)
      failed_write_ = true;
    outcomes_[i] = std::move(file.outcome);
    ++finalized_;
    lock.unlock();
    replaced.reset();
    notify();
    lock.lock();
  }
  lock.unlock();
  // Wakes workers that wait for room ahead of the commits, so that they see the stop.
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
  finish();
}

void Run::finish() {
  std::unique_lock lock(mutex_);
  // Outputs made but never committed are dropped; their files stay kInterrupted.
  for (std::optional<PreparedFile>& p : prepared_) p.reset();
  if (options_.keep_last_loaded) {
    size_t last = kNone;
    for (size_t i = finalized_; i-- > 0;) {
      if (outcomes_[i].loaded) {
        last = i;
        break;
      }
    }
    for (Held& h : held_) {
      if (h.index == last) last_loaded_ = std::move(h.picture);
    }
    held_.clear();
    if (last != kNone && !last_loaded_) {
      // The worker that loaded it has loaded another file since (which failed, or was not made
      // final), or decoded it at a reduced scale: the picture is loaded again, as a full-size
      // load makes it.
      lock.unlock();
      TImage again;
      try {
        again.picture().load_from_file(files_[last].input, load_options(settings_));
        if (outcomes_[last].kind != Outcome::kNotLoaded) again.picture().bitmap();
      } catch (...) {
        again.picture().set_graphic(nullptr);
      }
      std::unique_ptr<TGraphic> picture = again.picture().release_graphic();
      lock.lock();
      last_loaded_ = std::move(picture);
    }
  }
  done_ = true;
  lock.unlock();
  notify();
}

}  // namespace velmora::engine
