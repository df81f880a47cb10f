// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-batch --watch: a folder whose pictures are resized as they arrive. The kernel's
// inotify says when a file is closed after writing or moved into the folder; a file still open
// for writing is taken once it has stayed unchanged for the settle time. What is ready is run in
// rounds through the same run as a list of files (batch/batch_run.h), so a burst is processed
// by the run's workers within the run's memory budget, and reported one record per file.
#pragma once

#include <atomic>

#include "batch/batch_options.h"
#include "batch/batch_run.h"

namespace velmora::batch {

// Watches OPTIONS.watch.dir (its subfolders too with -r) until STOP becomes nonzero, processing
// the pictures there first unless --watch-new. Each file is processed once for each time it is
// written or moved in: one that fails is reported and left alone (or moved to --failed) until it
// changes again. The outputs' folder and the --done and --failed folders are never watched, even
// inside the watched one. Once the watches are set, "velmora-batch: watching 'DIR'" is said on
// the error stream. Throws UsageError when the folder cannot be watched. Returns the sums of
// every round.
RunSummary watch_folder(const BatchOptions& options, const std::atomic<int>& stop,
                        const RunStreams& streams);

}  // namespace velmora::batch
