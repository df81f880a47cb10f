#include "batch/output_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "batch/batch_options.h"

namespace velmora::batch {
namespace {

namespace fs = std::filesystem;

using FileId = std::pair<dev_t, ino_t>;

bool file_id(const std::string& path, FileId* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// Absolute, with "." and ".." and the links of the existing part resolved.
fs::path normalised(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  if (ec) p = fs::absolute(fs::path(path), ec).lexically_normal();
  return p;
}

}  // namespace

std::vector<std::vector<std::string>> plan_outputs(const std::vector<std::string>& inputs,
                                                   const std::string& out_dir, bool overwrite,
                                                   size_t sizes) {
  std::vector<std::vector<std::string>> by_size(std::max<size_t>(sizes, 1));
  std::map<std::string, size_t> by_name;
  for (size_t k = 0; k < by_size.size(); ++k) {
    std::vector<std::string>& outputs = by_size[k];
    outputs.reserve(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
      std::string name = file_name_of(inputs[i]);
      if (name.empty() || name == "." || name == "..") {
        throw UsageError("'" + inputs[i] + "' names no file");
      }
      auto [it, fresh] = by_name.emplace(name, i);
      if (!fresh && it->second == i) {
        throw UsageError("'" + inputs[i] + "' would be written to '" + out_dir + "/" + name +
                         "' once for each size: every output takes its input's file name, so "
                         "two sizes cannot be written into one folder");
      }
      if (!fresh) {
        throw UsageError("'" + inputs[it->second] + "' and '" + inputs[i] +
                         "' would both be written to '" + out_dir + "/" + name + "'");
      }
      outputs.push_back(engine::output_path(out_dir, name));
    }
  }
  if (overwrite) return by_size;
  const std::vector<std::string>& outputs = by_size.front();

  std::map<FileId, size_t> input_ids;
  std::map<fs::path, size_t> input_paths;
  for (size_t i = 0; i < inputs.size(); ++i) {
    FileId id;
    if (file_id(inputs[i], &id)) input_ids.emplace(id, i);
    input_paths.emplace(normalised(inputs[i]), i);
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    FileId id;
    size_t victim = inputs.size();
    if (file_id(outputs[i], &id)) {
      auto it = input_ids.find(id);
      if (it != input_ids.end()) victim = it->second;
    } else {
      auto it = input_paths.find(normalised(outputs[i]));
      if (it != input_paths.end()) victim = it->second;
    }
    if (victim < inputs.size()) {
      throw UsageError("'" + outputs[i] + "' would replace the input '" + inputs[victim] +
                       "' (give --overwrite to allow it)");
    }
  }
  return by_size;
}

void prepare_out_dir(const std::string& out_dir) {
  std::error_code ec;
  fs::file_status st = fs::status(out_dir, ec);
  if (fs::exists(st)) {
    if (!fs::is_directory(st)) throw UsageError("--out: '" + out_dir + "' is not a folder");
    return;
  }
  // In the tool's own words with the system's reason: the library's text names its own function.
  fs::create_directories(out_dir, ec);
  if (ec) throw OutDirError("cannot create the folder (" + ec.message() + ")");
}

}  // namespace velmora::batch
