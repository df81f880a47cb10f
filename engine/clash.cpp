// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/clash.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "engine/naming.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;

// One table serves both parse_clash_policy and clash_policy_name, so text and policy cannot drift
// apart.
struct ClashPolicyName {
  std::string_view text;
  ClashPolicy policy;
};
constexpr ClashPolicyName kPolicyNames[] = {{"replace", ClashPolicy::kReplace},
                                            {"refuse", ClashPolicy::kRefuse},
                                            {"suffix", ClashPolicy::kSuffix},
                                            {"skip", ClashPolicy::kSkip}};

using FileId = std::pair<dev_t, ino_t>;

// Whether something is at PATH (a link that leads nowhere counts: its name is taken).
bool file_taken(const std::string& path, FileId* id) {
  // stat follows links and gives the device and inode of the file a path leads to.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    *id = {st.st_dev, st.st_ino};
    return true;
  }
  *id = {0, 0};
  // When stat fails, lstat still finds a dangling link; its id stays {0, 0}, so it is known by
  // path only.
  return ::lstat(path.c_str(), &st) == 0;
}

// Absolute, with "." and ".." and the links of the existing part resolved.
fs::path resolved_path(const std::string& path) {
  std::error_code ec;
  // weakly_canonical resolves the part that exists; on error the fallback only makes the path
  // absolute and normalises it lexically.
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) p = fs::absolute(fs::path(path), ec).lexically_normal();
  return p;
}

std::string message_of(ClashRefusal::Kind kind, const std::string& first,
                       const std::string& second, const std::string& path) {
  switch (kind) {
    case ClashRefusal::Kind::kSameOutput:
      return "'" + first + "' and '" + second + "' would both be written to '" + path + "'";
    case ClashRefusal::Kind::kSizesShareName:
      return "'" + first + "' would be written to '" + path + "' once for each size";
    case ClashRefusal::Kind::kReplacesInput:
      return "'" + path + "' would replace the input '" + first + "'";
    case ClashRefusal::Kind::kExists:
      return "'" + first + "' would be written to '" + path + "', which exists already";
    case ClashRefusal::Kind::kNoFreeName:
      return "'" + first + "': every numbered name of '" + path + "' is taken";
  }
  // Reached only for a value outside the enum.
  return "the outputs clash";
}

}  // namespace

bool parse_clash_policy(std::string_view text, ClashPolicy* policy) {
  for (const ClashPolicyName& n : kPolicyNames) {
    // The match is exact and case-sensitive; on false, *policy is left unchanged.
    if (n.text == text) {
      *policy = n.policy;
      return true;
    }
  }
  return false;
}

const char* clash_policy_name(ClashPolicy policy) {
  for (const ClashPolicyName& n : kPolicyNames) {
    // The text comes from a literal, so data() ends in a null; an unknown policy reads as
    // "replace".
    if (n.policy == policy) return n.text.data();
  }
  return "replace";
}

// The base is built first, from f, s and p before they are moved into the members, so the message
// sees the full strings.
ClashRefusal::ClashRefusal(Kind k, std::string f, std::string s, std::string p)
    : std::runtime_error(message_of(k, f, s, p)),
      kind(k),
      first(std::move(f)),
      second(std::move(s)),
      path(std::move(p)) {}

std::string numbered_path(const std::string& path, int n) {
  // The extension is sought in the file name only, so a dot in a folder name is never used.
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(path).substr(name_start);
  const std::string_view ext = extension_of(name);
  const std::string suffix = " (" + std::to_string(n) + ")";
  if (ext.empty()) return path + suffix;
  // For "out/a.jpg", dot is 9 - 3 - 1 = 5, giving "out/a" + " (2)" + ".jpg"; a name without an
  // extension gets the suffix at its end.
  const size_t dot = path.size() - ext.size() - 1;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

std::vector<ResolvedOutput> resolve_clashes(const std::vector<WantedOutput>& wanted,
                                            const std::vector<std::string>& inputs,
                                            const ClashRule& rule) {
  // Under a lexical rule the disk is never asked and no name counts as taken there; the id is
  // zeroed first either way.
  auto taken_on_disk = [&rule](const std::string& path, FileId* id) {
    *id = {0, 0};
    return !rule.lexical && file_taken(path, id);
  };
  auto normalised = [&rule](const std::string& path) {
    if (!rule.lexical) return resolved_path(path);
    std::error_code ec;
    return fs::absolute(fs::path(path), ec).lexically_normal();
  };
  // Inputs that exist are matched by device and inode, so another spelling or a link to them is
  // still caught; the others are matched by normalised path, and only when inputs are protected.
  std::map<FileId, size_t> input_ids;
  std::map<fs::path, size_t> input_paths;  // inputs that are not there: by their path
  for (size_t i = 0; i < inputs.size(); ++i) {
    FileId id;
    // A dangling link is taken but has no id, so it falls through to the path map.
    if (taken_on_disk(inputs[i], &id) && id != FileId{0, 0}) {
      input_ids.emplace(id, i);
    } else if (rule.protect_inputs) {
      input_paths.emplace(normalised(inputs[i]), i);
    }
  }
  // The names this run has given out so far, and to which output.
  std::map<fs::path, size_t> given;
  std::vector<ResolvedOutput> resolved(wanted.size());
  auto input_of = [&](size_t k) -> const std::string& { return inputs[wanted[k].input]; };

  for (size_t k = 0; k < wanted.size(); ++k) {
    ResolvedOutput& r = resolved[k];
    r.path = wanted[k].path;
    // Within the run, names are compared by normalised path, so "a/../b.jpg" and "b.jpg" clash.
    const fs::path key = normalised(r.path);
    auto in_run = given.find(key);
    FileId id;
    const bool on_disk = taken_on_disk(r.path, &id);
    // A free name can still be a missing input's path; existing inputs would have shown up as on
    // disk.
    if (in_run == given.end() && !on_disk) {
      if (rule.policy == ClashPolicy::kReplace && rule.protect_inputs) {
        auto victim = input_paths.find(key);
        if (victim != input_paths.end()) {
          throw ClashRefusal(ClashRefusal::Kind::kReplacesInput, inputs[victim->second], "",
                             r.path);
        }
      }
      given.emplace(key, k);
      continue;
    }
    switch (rule.policy) {
      case ClashPolicy::kReplace:
      case ClashPolicy::kRefuse:
        // A clash within the run refuses under both policies, whatever is on disk.
        if (in_run != given.end()) {
          // The same input twice means two of its sizes were given one name.
          if (wanted[in_run->second].input == wanted[k].input) {
            throw ClashRefusal(ClashRefusal::Kind::kSizesShareName, input_of(k), "", r.path);
          }
          throw ClashRefusal(ClashRefusal::Kind::kSameOutput, input_of(in_run->second),
                             input_of(k), r.path);
        }
        if (rule.policy == ClashPolicy::kRefuse) {
          throw ClashRefusal(ClashRefusal::Kind::kExists, input_of(k), "", r.path);
        }
        // Under replace, an existing file is checked against the inputs by device and inode before
        // it may be overwritten.
        if (rule.protect_inputs) {
          auto victim = input_ids.find(id);
          if (victim != input_ids.end()) {
            throw ClashRefusal(ClashRefusal::Kind::kReplacesInput, inputs[victim->second], "",
                               r.path);
          }
        }
        r.replaces = true;
        // in_run was end here, so the key is new.
        given.emplace(key, k);
        break;
      case ClashPolicy::kSkip:
        // A skipped output claims no name, so a later output with the same wanted path is compared
        // only with what was actually given out.
        r.skipped = true;
        break;
      case ClashPolicy::kSuffix: {
        int n = 2;
        for (; n <= kMaxSuffix; ++n) {
          // Each candidate is built from the wanted path, so numbers never stack into "a (2)
          // (3).jpg".
          const std::string candidate = numbered_path(wanted[k].path, n);
          FileId unused;
          if (given.count(normalised(candidate)) == 0 && !taken_on_disk(candidate, &unused)) {
            r.path = candidate;
            break;
          }
        }
        // The loop ran out without a break, leaving n at kMaxSuffix + 1.
        if (n > kMaxSuffix) {
          throw ClashRefusal(ClashRefusal::Kind::kNoFreeName, input_of(k), "", wanted[k].path);
        }
        // The chosen name is recorded so later outputs number past it.
        given.emplace(normalised(r.path), k);
        break;
      }
    }
  }
  return resolved;
}

}  // namespace velmora::engine
