// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/input_list.h"

#include <utility>

#include "batch/file_list.h"
#include "batch/output_plan.h"
#include "batch/shard.h"

namespace velmora::batch {

// Names from the lists go after those of the command line, so options.files holds every name
// before the folders are walked.
std::vector<Input> select_inputs(BatchOptions& options, std::vector<std::string>* unreadable) {
  for (const std::string& list : options.lists) {
    std::vector<std::string> names = read_file_list(list, options.nul_separated);
    options.files.insert(options.files.end(), std::make_move_iterator(names.begin()),
                         std::make_move_iterator(names.end()));
  }
  std::vector<Input> inputs =
      expand_inputs(options.files, options.recursive, options.out_dir, unreadable);
  // Thrown only when names were given, none of them gave a picture and no folder was left unread.
  // An empty list of names passes here and returns no input.
  if (inputs.empty() && !options.files.empty() && unreadable->empty())
    throw UsageError("no pictures in the folders given");
  if (options.shard.count != 0) {
    if (!options.info) check_whole_list(inputs, options);
    std::vector<Input> mine;
    for (Input& in : inputs) {
      if (in_shard(in.path, options.shard)) mine.push_back(std::move(in));
    }
    inputs = std::move(mine);
  }
  // OPTIONS.files is rewritten to the chosen paths so that its index i names inputs[i], and so
  // output i of the plan.
  options.files.clear();
  for (const Input& in : inputs) options.files.push_back(in.path);
  return inputs;
}

}  // namespace velmora::batch
