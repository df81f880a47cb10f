// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-batch -r: the folders among the files given, descended into, their pictures listed with
// the folder below the given one where each lies, so that the outputs mirror the tree.
#pragma once

#include <string>
#include <vector>

namespace velmora::batch {

struct Input {
  std::string path;       // as it is opened
  std::string subfolder;  // below the folder given ("2023/june"), empty for the files given
  // Its place in the whole list, from 0, and the whole list's length: --shard keeps both, so
  // that {n} numbers the parts' outputs as one list.
  size_t place = 0;
  size_t whole = 0;
};

// FILES as given, each a file of its own, unless RECURSIVE: then a FILE that is a folder gives
// every file below it whose extension names a picture format, in name order, each folder's files
// before its folders. Names starting with "." (hidden, and the safe writer's temporary files) are
// passed over, and so are links to folders (a tree with a loop has no end) and the folder OUT_DIR
// (outputs of an earlier run are not inputs). A folder that cannot be read is left out and
// named in UNREADABLE with the system's reason ("'photos/private' cannot be read as a folder
// (Permission denied)"); the rest is listed.
std::vector<Input> expand_inputs(const std::vector<std::string>& files, bool recursive,
                                 const std::string& out_dir, std::vector<std::string>* unreadable);

}  // namespace velmora::batch
