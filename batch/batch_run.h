// SPDX-License-Identifier: GPL-3.0-or-later
// The batch: the engine's run over the files, their results reported in the order of the files.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "engine/output_plan.h"

namespace velmora::batch {

struct RunSummary {
  size_t total = 0;
  size_t succeeded = 0;    // written (with --info: loaded)
  size_t failed = 0;
  size_t not_done = 0;     // left out or given up because a stop was asked for
  size_t skipped = 0;      // left out by the clash policy
};

struct RunStreams {
  std::FILE* out = stdout;  // --info lines
  std::FILE* err = stderr;  // failures and the progress line (message_stream() in the tool)
  bool progress = false;    // draw the progress line on `err`
};

// Processes OPTIONS.files at the size SIZE (with PLANNED[i] the output of file i at that size,
// unused with --info) on the engine's workers, min(jobs, files) of them. Outcomes become final in
// the order of the files, and each is printed as it does, so the messages keep that order
// whatever the number of workers. A failure is printed on `err` as "velmora-batch: FILE:
// REASON" (on a terminal with its control characters escaped, as --info lines on `out` are); so
// is a file the plan could not name (it fails), a file the clash policy skips
// ("skipped, 'OUT' exists"; it does not fail) and a file written above its target size (it
// fails). With --json each file's record goes to `out` instead, and nothing to `err`. Once STOP
// becomes nonzero, no file is started and no output is begun; the files being written are
// finished. Returns when every worker has ended.
//
// ENDS, when given, receives how each file ended (in the order of the files), for a caller that
// acts on each original afterwards (--watch's --done and --failed).
enum class FileEnd : uint8_t {
  kDone,     // written, or left alone by the clash policy since its output is there
  kFailed,   // not loaded, not resized or not written; reported
  kNotDone,  // not begun or given up because a stop was asked for
};
RunSummary run_batch(const BatchOptions& options, const engine::SizeRule& size,
                     const std::vector<engine::PlannedOutput>& planned,
                     const std::atomic<int>& stop, const RunStreams& streams,
                     std::vector<FileEnd>* ends = nullptr);

// The number of workers for OPTIONS: --jobs, or the number of processors, at most one per file.
int worker_count(const BatchOptions& options);

}  // namespace velmora::batch
