#include "batch/output_plan.h"

#include <filesystem>

#include "batch/batch_job.h"

namespace velmora::batch {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::vector<engine::PlannedOutput> plan_outputs(const std::vector<Input>& inputs,
                                                const BatchOptions& options,
                                                const std::atomic<int>* stop) {
  std::vector<std::string> paths;
  std::vector<engine::OutputItem> items;
  paths.reserve(inputs.size());
  items.reserve(inputs.size());
  const engine::JobSettings settings = job_settings(options);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = file_name_of(inputs[i].path);
    if (name.empty() || name == "." || name == "..") {
      throw UsageError("'" + inputs[i].path + "' names no file");
    }
    paths.push_back(inputs[i].path);
    engine::OutputItem item;
    item.input = i;
    item.folder = inputs[i].subfolder.empty() ? options.out_dir
                                              : options.out_dir + "/" + inputs[i].subfolder;
    item.size = settings.size;
    items.push_back(std::move(item));
  }
  engine::PlanOptions plan;
  plan.sizes = options.dry_run;
  plan.workers = options.jobs;
  plan.stop = stop;
  try {
    return engine::plan_outputs(paths, items, settings, !options.overwrite, plan);
  } catch (const engine::ClashRefusal& e) {
    switch (e.kind) {
      case engine::ClashRefusal::Kind::kReplacesInput:
        throw UsageError(std::string(e.what()) + " (give --overwrite to allow it)");
      case engine::ClashRefusal::Kind::kExists:
        throw UsageError(std::string(e.what()) + " (--clash refuse)");
      default:
        throw UsageError(e.what());
    }
  }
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

void prepare_subfolders(const std::vector<engine::PlannedOutput>& planned) {
  for (const engine::PlannedOutput& p : planned) {
    if (p.path.empty() || p.skipped) continue;
    const fs::path folder = fs::path(p.path).parent_path();
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec)) continue;
    fs::create_directories(folder, ec);
    if (ec) throw OutDirError(folder.string() + ": cannot create the folder (" + ec.message() + ")");
  }
}

std::string dry_run_line(const std::string& input, const engine::PlannedOutput& planned) {
  if (!planned.not_loaded.empty()) return input + ": error: " + planned.not_loaded;
  if (planned.skipped) return input + " -> " + planned.path + ": skipped, the name is taken";
  std::string line = input + " -> " + planned.path;
  if (planned.size_known) {
    line += " (" + std::to_string(planned.size.width) + " x " + std::to_string(planned.size.height);
    if (planned.replaces) line += ", replaces a file";
    line += ")";
  } else if (planned.replaces) {
    line += " (replaces a file)";
  }
  return line;
}

}  // namespace velmora::batch
