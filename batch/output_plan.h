// Where each file is written, and the checks made before anything is written.
#pragma once

#include <string>
#include <vector>

namespace velmora::batch {

// The file name of INPUT: the text after its last "/", character for character.
std::string file_name_of(const std::string& input);

// The output path of every input: OUT_DIR + "/" + its file name, joined as they are, as the
// window joins them. Throws UsageError when two inputs would be written under the same name, when
// an input names no file ("", "." or ".." after the last "/"), or, unless OVERWRITE, when an
// output would replace one of the inputs: the same file (device and inode) where the output
// exists, the same normalised path where it does not.
std::vector<std::string> plan_outputs(const std::vector<std::string>& inputs,
                                      const std::string& out_dir, bool overwrite);

// Creates OUT_DIR and its parents if missing. Throws UsageError when it exists and is no folder,
// std::filesystem::filesystem_error when it cannot be created.
void prepare_out_dir(const std::string& out_dir);

}  // namespace velmora::batch
