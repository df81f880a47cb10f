#include "batch/input_list.h"

#include "batch/file_list.h"
#include "batch/output_plan.h"
#include "batch/shard.h"

namespace velmora::batch {

void select_inputs(BatchOptions& options) {
  for (const std::string& list : options.lists) {
    std::vector<std::string> names = read_file_list(list, options.nul_separated);
    options.files.insert(options.files.end(), std::make_move_iterator(names.begin()),
                         std::make_move_iterator(names.end()));
  }
  if (options.shard.count == 0) return;
  if (!options.info) (void)plan_outputs(options.files, options.out_dir, /*overwrite=*/true);
  options.files = select_shard(options.files, options.shard);
}

}  // namespace velmora::batch
