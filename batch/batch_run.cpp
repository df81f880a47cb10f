// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/batch_run.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "batch/batch_job.h"
#include "batch/json_report.h"
#include "batch/messages.h"
#include "batch/output_plan.h"

namespace velmora::batch {
namespace {

using Clock = std::chrono::steady_clock;

// How often the progress line is redrawn while nothing else happens (for files per second).
constexpr auto kProgressPeriod = std::chrono::milliseconds(250);
// A progress line never wider than this, whatever the terminal reports.
constexpr size_t kMaxProgressWidth = 200;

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
                       escape_controls(file_name_of(current));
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

// One line on F: a message (on a terminal with its control characters shown escaped) and its
// line break.
void print_line(std::FILE* f, const std::string& line) {
  std::fprintf(f, "%s\n", for_stream(f, line).c_str());
}

void count(engine::Outcome kind, RunSummary& summary) {
  switch (kind) {
    case engine::Outcome::kWritten:
    case engine::Outcome::kDescribed: ++summary.succeeded; break;
    case engine::Outcome::kNotLoaded:
    case engine::Outcome::kNotStretched:
    case engine::Outcome::kNotWritten: ++summary.failed; break;
    case engine::Outcome::kInterrupted: ++summary.not_done; break;
  }
}

void report(const BatchOptions& options, const std::string* output, size_t i,
            const engine::FileOutcome& r, const RunStreams& streams, RunSummary& summary) {
  if (r.kind == engine::Outcome::kNotLoaded) {
    if (std::string reason = load_failure_reason(options.files[i], r.reason); reason != r.reason) {
      engine::FileOutcome hinted = r;
      hinted.reason = std::move(reason);
      return report(options, output, i, hinted, streams, summary);
    }
  }
  if (r.kind == engine::Outcome::kWritten && !r.fits) {
    // Written at its smallest, but larger than asked: named, and the run does not succeed.
    ++summary.failed;
  } else {
    count(r.kind, summary);
  }
  if (options.json) {
    // The record holds the failure's reason: it is not said a second time on `err`.
    std::fprintf(streams.out, "%s\n", json_record(options.files[i], output, r).c_str());
    return;
  }
  switch (r.kind) {
    case engine::Outcome::kWritten:
      if (!r.fits) {
        print_line(streams.err, "velmora-batch: " + options.files[i] + ": " + r.note);
      }
      break;
    case engine::Outcome::kInterrupted:
      break;
    case engine::Outcome::kDescribed:
      print_line(streams.out, info_line(options.files[i], r));
      break;
    case engine::Outcome::kNotLoaded:
    case engine::Outcome::kNotStretched:
    case engine::Outcome::kNotWritten:
      if (options.info) {
        print_line(streams.out, info_line(options.files[i], r));
      } else {
        print_line(streams.err, "velmora-batch: " + options.files[i] + ": " + r.reason);
      }
      break;
  }
}

// A file the plan leaves out of the run, reported in its place among the others.
void report_left_out(const BatchOptions& options, size_t i, const engine::PlannedOutput& p,
                     const RunStreams& streams, RunSummary& summary) {
  if (p.skipped) {
    ++summary.skipped;
  } else {
    ++summary.failed;
  }
  if (options.json) {
    std::fprintf(streams.out, "%s\n",
                 json_plan_record(options.files[i], p, options.user.output.encode.format).c_str());
  } else if (p.skipped) {
    print_line(streams.err, "velmora-batch: " + options.files[i] + ": skipped, '" + p.path +
                                "' exists");
  } else {
    print_line(streams.err, "velmora-batch: " + options.files[i] + ": " + p.not_loaded);
  }
}

}  // namespace

int worker_count(const BatchOptions& options) {
  engine::RunOptions run;
  run.workers = options.jobs;
  return engine::worker_count(run, options.files.size());
}

RunSummary run_batch(const BatchOptions& options, const engine::SizeRule& size,
                     const std::vector<engine::PlannedOutput>& planned,
                     const std::atomic<int>& stop, const RunStreams& streams,
                     std::vector<FileEnd>* ends) {
  const size_t total = options.files.size();
  RunSummary summary;
  if (ends) ends->assign(total, FileEnd::kNotDone);
  if (total == 0) return summary;  // a list or a part with no files: nothing to do
  // The files the run takes, and for each file its place in the run (kLeftOut when the plan
  // leaves it out).
  constexpr size_t kLeftOut = SIZE_MAX;
  std::vector<engine::FileJob> jobs;
  std::vector<size_t> place(total, kLeftOut);
  std::vector<size_t> file_of;  // the file of each place in the run
  jobs.reserve(total);
  for (size_t i = 0; i < total; ++i) {
    engine::FileJob job;
    job.input = options.files[i];
    if (!options.info) {
      const engine::PlannedOutput& p = planned[i];
      if (p.skipped || !p.not_loaded.empty()) continue;
      job.output = p.path;
      job.keep_existing = p.keep_existing;
      job.root = options.out_dir;
    }
    place[i] = jobs.size();
    file_of.push_back(i);
    jobs.push_back(std::move(job));
  }
  engine::RunOptions run_options;
  run_options.workers = options.jobs;
  run_options.describe_only = options.info;
  run_options.stop = &stop;
  run_options.max_memory = size_t(options.max_memory);
  const size_t in_run = jobs.size();
  engine::Run run(std::move(jobs), job_settings(options, size), run_options);

  summary.total = total;
  ProgressLine progress(streams.err, streams.progress);
  size_t printed = 0;  // files reported, in the order of the files
  // Reports every file up to the first that the run has not made final yet (all of them once
  // ALL is set); whether anything was printed.
  auto report_ready = [&](size_t final_count, bool all) {
    bool any = false;
    for (; printed < total; ++printed) {
      const size_t k = place[printed];
      if (k == kLeftOut) {
        progress.clear();
        report_left_out(options, printed, planned[printed], streams, summary);
        if (ends) (*ends)[printed] = planned[printed].skipped ? FileEnd::kDone : FileEnd::kFailed;
        any = true;
        continue;
      }
      if (k >= final_count && !all) break;
      const engine::FileOutcome& r = run.outcome(k);
      if (options.info || options.json || !r.fits ||
          (r.kind != engine::Outcome::kWritten && r.kind != engine::Outcome::kInterrupted)) {
        // The line is wiped only before a message, so that it does not flicker between redraws.
        progress.clear();
        any = true;
      }
      report(options, options.info ? nullptr : &planned[printed].path, printed, r, streams,
             summary);
      if (ends) {
        (*ends)[printed] = r.kind == engine::Outcome::kWritten || r.kind == engine::Outcome::kDescribed
                               ? FileEnd::kDone
                           : r.kind == engine::Outcome::kInterrupted ? FileEnd::kNotDone
                                                                     : FileEnd::kFailed;
      }
    }
    return any;
  };
  for (;;) {
    const bool finished = run.done();
    const size_t final_count = run.finalized();
    const bool prints = report_ready(final_count, false);
    if (final_count > 0) std::fflush(streams.out);
    if (finished) break;
    if (prints || progress.due()) {
      const size_t started = std::min(run.started(), in_run);
      if (in_run > 0) {
        progress.draw(final_count, in_run, options.files[file_of[started > 0 ? started - 1 : 0]]);
      }
    }
    run.wait_for_change(final_count, kProgressPeriod);
  }
  progress.clear();
  // After a stop the files never made final are not done.
  report_ready(in_run, true);
  std::fflush(streams.out);
  std::fflush(streams.err);
  return summary;
}

}  // namespace velmora::batch
