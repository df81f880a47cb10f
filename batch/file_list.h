// SPDX-License-Identifier: GPL-3.0-or-later
// Names of input files read from a list (--files-from), as find writes them: one a line, or
// separated by NUL bytes (-0, as find -print0 writes them). A name is kept byte for byte: no
// spaces are trimmed, a name that is not valid UTF-8 stays as it is, and a name starting with "-"
// is a file name like any other.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::batch {

// A list that cannot be read or holds a name no file can have. The message names the list.
class FileListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The names in BYTES, in order. One a line: split at "\n", empty lines skipped (a last line
// without "\n" counts); a line holding a NUL byte is refused, since a path cannot hold one and
// such a list was most likely written by find -print0. NUL_SEPARATED: split at NUL bytes, empty
// names skipped; "\n" is then part of a name. SOURCE names the list in messages.
std::vector<std::string> split_file_list(std::string_view bytes, bool nul_separated,
                                         const std::string& source);

// Reads all of SOURCE ("-": standard input, otherwise a file, a pipe or a /dev/fd path) and
// splits it as split_file_list does. Throws FileListError with the system's reason when it
// cannot be read.
std::vector<std::string> read_file_list(const std::string& source, bool nul_separated);

}  // namespace velmora::batch
