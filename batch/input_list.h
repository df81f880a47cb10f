// SPDX-License-Identifier: GPL-3.0-or-later
// The files one run of velmora-batch processes.
#pragma once

#include <vector>

#include "batch/batch_options.h"
#include "batch/tree_walk.h"

namespace velmora::batch {

// The files of the run, also left in OPTIONS.files: the names given on the command line stay
// first, then come those of each --files-from list in the order the lists were given; with -r a
// folder among them gives the pictures below it (batch/tree_walk.h); with --shard, only the files
// of that part remain, in the same order, each file's part chosen by its path as listed (below a
// folder given with -r, as found there). Throws FileListError when a list cannot be read, and
// UsageError when the folders given hold no picture and none was left unread. A folder that cannot
// be read is named in UNREADABLE with its reason (tree_walk.h), and the rest is listed.
//
// With --shard, and unless --info, two outputs of the whole list that would be written under the
// same name are refused (UsageError, check_whole_list) before the list is cut: the parts of one
// job are written into one folder, mostly shared by the machines, so two such files in different
// parts would have one machine replace another's output without a word. That check needs only the
// names, and every machine, given the same list, refuses it alike. Whether an output would
// replace an input or a file already there is then asked of the file system for the part's files
// alone (plan_outputs): an output can replace only a file of its own name in the output folder,
// and outside its own part that needs a link to it under another name; stat-ing the whole
// collection from every machine would cost more than that case is worth.
std::vector<Input> select_inputs(BatchOptions& options, std::vector<std::string>* unreadable);

}  // namespace velmora::batch
