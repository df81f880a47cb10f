// Where each file is written, and the checks made before anything is written.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/job.h"

namespace velmora::batch {

// The file name of INPUT: the text after its last "/", character for character.
using engine::file_name_of;

// The output path of every input at each of SIZES sizes (result[size][input]): OUT_DIR + "/" +
// its file name, joined as the window joins them (engine::output_path). Throws UsageError when
// two outputs would have the same path (two inputs of the same name, or one input at two sizes:
// the name tells no size apart), when an input names no file ("", "." or ".." after the last
// "/"), or, unless OVERWRITE, when an output would replace one of the inputs: the same file
// (device and inode) where the output exists, the same normalised path where it does not.
std::vector<std::vector<std::string>> plan_outputs(const std::vector<std::string>& inputs,
                                                   const std::string& out_dir, bool overwrite,
                                                   size_t sizes = 1);

// The destination folder cannot be made; the message gives the system's reason.
class OutDirError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates OUT_DIR and its parents if missing. Throws UsageError when it exists and is no folder,
// OutDirError when it cannot be created.
void prepare_out_dir(const std::string& out_dir);

}  // namespace velmora::batch
