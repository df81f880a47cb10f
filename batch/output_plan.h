// SPDX-License-Identifier: GPL-3.0-or-later
// Where each file is written, and the checks made before anything is written.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/tree_walk.h"
#include "engine/output_plan.h"

namespace velmora::batch {

// The file name of INPUT: the text after its last "/", character for character.
using engine::file_name_of;

// REASON, why PATH could not be loaded, with the hint a folder given without -r needs.
std::string load_failure_reason(const std::string& path, const std::string& reason);

// The output of every input at each size of OPTIONS (result[size][input]), planned by the
// engine: OUT_DIR + "/" + the input's subfolder (with -r) + "/" + the name the template gives
// (by default the input's file name), joined as the window joins them (engine::output_path).
// The sizes are planned in their order, each over every input, so an earlier size keeps a name
// that a later one would take too. Throws UsageError when an input names no file ("", "." or
// ".." after the last "/"), and when the clash policy refuses the run: two outputs under one
// name (two inputs, or one input at two sizes whose names the template does not tell apart);
// unless OPTIONS.overwrite, an output that would replace one of the inputs (the same file where
// the output exists, the same normalised path where it does not); with --clash refuse, a name
// that is taken.
std::vector<std::vector<engine::PlannedOutput>> plan_outputs(const std::vector<Input>& inputs,
                                                             const BatchOptions& options,
                                                             const std::atomic<int>* stop);

// The check of a whole list before --shard cuts it: throws UsageError when two outputs of
// INPUTS would have one name, whatever the clash policy, since the parts of one list are run
// apart and could not agree on them. Only the names are compared, by their text, and no picture
// is read: an output whose name needs its picture ({w} or {h} of a size that follows the
// picture's, {date}) is compared within its part only.
void check_whole_list(const std::vector<Input>& inputs, const BatchOptions& options);

// The destination folder cannot be made; the message gives the system's reason.
class OutDirError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates OUT_DIR and its parents if missing. Throws UsageError when it exists and is no folder,
// OutDirError when it cannot be created.
void prepare_out_dir(const std::string& out_dir);

// Creates the folders below OUT_DIR that the outputs to be written go into (-r), never through a
// link (engine::link_on_the_way; such an output then fails when it is written). Throws
// OutDirError naming the folder that cannot be made.
void prepare_subfolders(const std::vector<std::vector<engine::PlannedOutput>>& planned,
                        const std::string& out_dir);

// The --dry-run line of INPUT: "FILE -> OUTPUT (W x H)", with ", replaces a file" when a file of
// that name is there; "FILE -> OUTPUT: skipped, the name is taken"; "FILE: error: REASON".
std::string dry_run_line(const std::string& input, const engine::PlannedOutput& planned);

}  // namespace velmora::batch
