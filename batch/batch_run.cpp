#include "batch/batch_run.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "batch/batch_job.h"
#include "batch/output_plan.h"

namespace velmora::batch {
namespace {

using Clock = std::chrono::steady_clock;

// How often the progress line is redrawn while nothing else happens (for files per second).
constexpr auto kProgressPeriod = std::chrono::milliseconds(250);
// A progress line never wider than this, whatever the terminal reports.
constexpr size_t kMaxProgressWidth = 200;

// What the workers share with the reporting thread. Everything except `next` is guarded by
// `mutex`.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<FileResult>> results;
  size_t done = 0;
  int workers_running = 0;
  std::atomic<size_t> next{0};          // the next file to take
  std::atomic<size_t> last_started{0};  // for the progress line
};

void work(const BatchOptions& options, const std::vector<std::string>& outputs,
          const std::atomic<int>& stop, Shared& shared) {
  WorkerHolders holders;
  const size_t total = options.files.size();
  while (stop.load() == 0) {
    size_t i = shared.next.fetch_add(1);
    if (i >= total) break;
    shared.last_started.store(i);
    FileResult r = options.info ? describe_file(options.files[i], options, holders)
                                : resize_file(options.files[i], outputs[i], options, holders, stop);
    {
      std::lock_guard lock(shared.mutex);
      shared.results[i] = std::move(r);
      ++shared.done;
    }
    shared.changed.notify_one();
  }
  {
    std::lock_guard lock(shared.mutex);
    --shared.workers_running;
  }
  shared.changed.notify_one();
}

size_t terminal_width(std::FILE* f) {
  struct winsize ws;
  if (::ioctl(::fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) {
    return std::min<size_t>(ws.ws_col - 1, kMaxProgressWidth);
  }
  return 79;
}

// Draws and clears the one progress line on a terminal.
class ProgressLine {
 public:
  ProgressLine(std::FILE* f, bool enabled) : f_(f), enabled_(enabled), start_(Clock::now()) {}

  void draw(size_t done, size_t total, const std::string& current) {
    if (!enabled_) return;
    double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f files/s", seconds > 0 ? double(done) / seconds : 0.0);
    std::string line = std::to_string(done) + "/" + std::to_string(total) + "  " + rate + "  " +
                       file_name_of(current);
    size_t width = terminal_width(f_);
    if (line.size() > width) line.resize(width);
    // Carriage return, the line, then erase to its end: the previous line may have been longer.
    std::fprintf(f_, "\r%s\x1b[K", line.c_str());
    std::fflush(f_);
    drawn_ = true;
    last_ = Clock::now();
  }

  void clear() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", f_);
    std::fflush(f_);
    drawn_ = false;
  }

  bool due() const { return enabled_ && Clock::now() - last_ >= kProgressPeriod; }

 private:
  std::FILE* f_;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point last_{};
};

void report(const BatchOptions& options, size_t i, const FileResult& r, const RunStreams& streams,
            RunSummary& summary) {
  switch (r.status) {
    case FileResult::Status::kWritten:
      ++summary.succeeded;
      if (options.info) std::fprintf(streams.out, "%s\n", r.text.c_str());
      break;
    case FileResult::Status::kFailed:
      ++summary.failed;
      if (options.info) {
        std::fprintf(streams.out, "%s\n", r.text.c_str());
      } else {
        std::fprintf(streams.err, "velmora-batch: %s: %s\n", options.files[i].c_str(),
                     r.text.c_str());
      }
      break;
    case FileResult::Status::kInterrupted:
      ++summary.not_done;
      break;
  }
}

}  // namespace

int worker_count(const BatchOptions& options) {
  size_t n = options.jobs > 0 ? size_t(options.jobs) : size_t(std::thread::hardware_concurrency());
  n = std::clamp<size_t>(n, 1, size_t(kMaxJobs));
  return int(std::min(n, std::max<size_t>(options.files.size(), 1)));
}

RunSummary run_batch(const BatchOptions& options, const std::vector<std::string>& outputs,
                     const std::atomic<int>& stop, const RunStreams& streams) {
  const size_t total = options.files.size();
  Shared shared;
  shared.results.resize(total);
  const int workers = worker_count(options);
  shared.workers_running = workers;

  std::vector<std::thread> threads;
  threads.reserve(size_t(workers));
  for (int k = 0; k < workers; ++k) {
    threads.emplace_back(work, std::cref(options), std::cref(outputs), std::cref(stop),
                         std::ref(shared));
  }

  RunSummary summary;
  summary.total = total;
  ProgressLine progress(streams.err, streams.progress);
  size_t printed = 0;
  std::unique_lock lock(shared.mutex);
  for (;;) {
    // The results that are next in order, taken out so that printing does not hold up workers.
    std::vector<FileResult> ready;
    while (printed + ready.size() < total && shared.results[printed + ready.size()]) {
      ready.push_back(std::move(*shared.results[printed + ready.size()]));
    }
    const bool finished = shared.workers_running == 0;
    const size_t done = shared.done;
    lock.unlock();

    // The line is wiped only before a message, so that it does not flicker between redraws.
    const bool prints = std::any_of(ready.begin(), ready.end(), [&](const FileResult& r) {
      return options.info || r.status == FileResult::Status::kFailed;
    });
    if (prints) progress.clear();
    for (const FileResult& r : ready) report(options, printed++, r, streams, summary);
    if (!ready.empty()) std::fflush(streams.out);
    if (finished) break;
    if (!ready.empty() || progress.due()) {
      progress.draw(done, total, options.files[std::min(shared.last_started.load(), total - 1)]);
    }

    lock.lock();
    shared.changed.wait_for(lock, kProgressPeriod, [&] {
      return shared.workers_running == 0 ||
             (printed < total && shared.results[printed].has_value());
    });
  }
  for (std::thread& t : threads) t.join();
  progress.clear();

  // After a stop some files were never taken; those that finished beyond the gap are reported
  // still, in order.
  for (size_t i = printed; i < total; ++i) {
    if (shared.results[i]) {
      report(options, i, *shared.results[i], streams, summary);
    } else {
      ++summary.not_done;
    }
  }
  std::fflush(streams.out);
  std::fflush(streams.err);
  return summary;
}

}  // namespace velmora::batch
