// SPDX-License-Identifier: GPL-3.0-or-later
// What happens when an output's name is taken: by another output of the same run, or by a file
// already there. Two outputs of one run never silently share a name, whatever the policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

enum class ClashPolicy : uint8_t {
  kReplace,  // a file already there is replaced (the window's "Resize and save files")
  kRefuse,   // nothing is written when any output's name is taken
  kSuffix,   // the later output becomes "NAME (2).EXT", "NAME (3).EXT", ...
  kSkip,     // the later output is not written
};

// "replace", "refuse", "suffix", "skip"; false for any other text.
bool parse_clash_policy(std::string_view text, ClashPolicy* policy);
const char* clash_policy_name(ClashPolicy policy);

struct ClashRule {
  ClashPolicy policy = ClashPolicy::kReplace;
  // With kReplace: an output that would replace one of the run's inputs refuses the run instead
  // (velmora-batch unless told to overwrite; the window asks its own question).
  bool protect_inputs = false;
  // Paths are one name when their text is, made absolute and normalised, and nothing is asked of
  // the file system: no file counts as there (a check of the names a list gives, before it is
  // cut into parts run apart).
  bool lexical = false;
};

// A run that cannot start as planned; nothing has been written.
class ClashRefusal : public std::runtime_error {
 public:
  enum class Kind : uint8_t {
    kSameOutput,     // two outputs of the run have one name: `first` and `second` inputs
    kSizesShareName,  // two outputs of the input `first` (at two sizes) have one name
    kReplacesInput,  // kReplace with protect_inputs: `path` is the input `first`
    kExists,         // kRefuse: `path` exists
    kNoFreeName,     // kSuffix: every numbered name up to the limit is taken
  };
  ClashRefusal(Kind kind, std::string first, std::string second, std::string path);
  Kind kind;
  std::string first;   // the input concerned
  std::string second;  // kSameOutput: the other input
  std::string path;    // the output path concerned
};

// One output a run wants to write.
struct WantedOutput {
  std::string path;  // the output's path as it would be joined
  size_t input;      // index into the run's inputs
};

struct ResolvedOutput {
  std::string path;      // where it is written: the wanted path, or a numbered one
  bool skipped = false;  // kSkip: the name is taken, and this output is not written
  bool replaces = false;  // a file of this name is there now and will be replaced
};

// How many numbered names kSuffix tries before refusing.
constexpr int kMaxSuffix = 9999;

// The outputs of WANTED under RULE, in order, earlier outputs keeping their names. Two paths are
// one name when they lead to the same file: the same file (device and inode) where it exists,
// the same absolute, normalised path where it does not. INPUTS are the run's input paths.
// Throws ClashRefusal.
std::vector<ResolvedOutput> resolve_clashes(const std::vector<WantedOutput>& wanted,
                                            const std::vector<std::string>& inputs,
                                            const ClashRule& rule);

// PATH with " (N)" put before its file name's extension: "out/a.jpg" and 2 give "out/a (2).jpg".
std::string numbered_path(const std::string& path, int n);

}  // namespace velmora::engine
