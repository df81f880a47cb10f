// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/output_plan.h"

#include <filesystem>
#include <utility>

#include "batch/batch_job.h"

namespace velmora::batch {
namespace {

namespace fs = std::filesystem;

// The engine's plan of every input at every size of OPTIONS, size after size.
struct Items {
  // One path per input, in the inputs' order; each item names its input by its index into this
  // list.
  std::vector<std::string> paths;
  // Item k * inputs.size() + i is input i at size k, the order that plan_outputs cuts back into
  // one list per size.
  std::vector<engine::OutputItem> items;
};

Items items_of(const std::vector<Input>& inputs, const BatchOptions& options) {
  Items result;
  result.paths.reserve(inputs.size());
  for (const Input& in : inputs) {
    const std::string name = file_name_of(in.path);
    // A path ending in "/" gives an empty name, and "." or ".." name a folder, so none can give an
    // output a name. Every input is checked before any item is built.
    if (name.empty() || name == "." || name == "..") {
      throw UsageError("'" + in.path + "' names no file");
    }
    result.paths.push_back(in.path);
  }
  result.items.reserve(inputs.size() * options.sizes.size());
  for (const engine::SizeRule& size : options.sizes) {
    for (size_t i = 0; i < inputs.size(); ++i) {
      engine::OutputItem item;
      item.input = i;
      // The subfolder is joined only when there is one, so the files given directly go straight
      // into out_dir.
      item.folder = inputs[i].subfolder.empty() ? options.out_dir
                                                : options.out_dir + "/" + inputs[i].subfolder;
      item.size = size;
      // Numbered over the whole list, which every part of it knows (--shard).
      const bool listed = inputs[i].whole != 0;
      const size_t whole = listed ? inputs[i].whole : inputs.size();
      const size_t place = listed ? inputs[i].place : i;
      // Within each size, every input gets a different counter, and counters run on across the
      // sizes without a gap. `&size - options.sizes.data()` is the size's index, since size refers
      // into the vector. With 3 inputs and 2 sizes, input 2 at size 1 gets 1 * 3 + 2 + 1 = 6. A
      // shard's input with whole 10 and place 7 gets 1 * 10 + 7 + 1 = 18 there.
      item.counter = size_t(&size - options.sizes.data()) * whole + place + 1;
      result.items.push_back(std::move(item));
    }
  }
  return result;
}

// The engine's refusal in the tool's words, with what lets the run go ahead.
UsageError refusal_of(const engine::ClashRefusal& e, const BatchOptions& options) {
  // The text is copied once, since every branch adds its hint to it.
  const std::string what = e.what();
  switch (e.kind) {
    case engine::ClashRefusal::Kind::kReplacesInput:
      return UsageError(what + " (give --overwrite to allow it)");
    case engine::ClashRefusal::Kind::kExists: return UsageError(what + " (--clash refuse)");
    case engine::ClashRefusal::Kind::kSizesShareName:
      // With the default template only a change of --name can tell the sizes apart, so the hint
      // names it.
      if (options.user.name_template == engine::kDefaultNameTemplate) {
        return UsageError(what +
                          ": every output takes its input's file name, so two sizes cannot be "
                          "written into one folder (tell them apart with --name and {preset}, "
                          "{w} or {h}, or choose a --clash)");
      }
      return UsageError(what +
                        ": the name template gives every size the same name (tell them apart "
                        "with {preset}, {w} or {h}, or choose a --clash)");
    case engine::ClashRefusal::Kind::kSameOutput:
    // Neither has a hint to give and both fall through to the engine's own text.
    case engine::ClashRefusal::Kind::kNoFreeName: break;
  }
  return UsageError(what);
}

}  // namespace

std::vector<std::vector<engine::PlannedOutput>> plan_outputs(const std::vector<Input>& inputs,
                                                             const BatchOptions& options,
                                                             const std::atomic<int>* stop) {
  const Items items = items_of(inputs, options);
  // The rule of each size travels in the items. sizes must not be empty, since front() needs an
  // element.
  engine::JobSettings settings = job_settings(options, options.sizes.front());
  engine::PlanOptions plan;
  // The pictures' sizes are asked for on a dry run only, whose lines print them.
  plan.sizes = options.dry_run;
  plan.workers = options.jobs;
  plan.stop = stop;
  plan.max_memory = size_t(options.max_memory);
  std::vector<engine::PlannedOutput> flat;
  try {
    // The engine refuses an output that would replace an input unless --overwrite is given.
    flat = engine::plan_outputs(items.paths, items.items, settings, !options.overwrite, plan);
  } catch (const engine::ClashRefusal& e) {
    throw refusal_of(e, options);
  }
  std::vector<std::vector<engine::PlannedOutput>> by_size(options.sizes.size());
  for (size_t k = 0; k < by_size.size(); ++k) {
    // Slice k is flat[k * n, (k + 1) * n) with n inputs. With 3 inputs and 2 sizes, size 1 takes
    // flat[3] to flat[5].
    by_size[k].assign(std::make_move_iterator(flat.begin() + ptrdiff_t(k * inputs.size())),
                      std::make_move_iterator(flat.begin() + ptrdiff_t((k + 1) * inputs.size())));
  }
  for (std::vector<engine::PlannedOutput>& size : by_size) {
    for (size_t i = 0; i < size.size(); ++i) {
      // Index i of each slice is inputs[i], so the hint is looked up for the right path.
      if (!size[i].not_loaded.empty()) {
        size[i].not_loaded = load_failure_reason(inputs[i].path, size[i].not_loaded);
      }
    }
  }
  return by_size;
}

std::string load_failure_reason(const std::string& path, const std::string& reason) {
  static const std::string kHint = " (give -r to descend into folders)";
  std::error_code ec;
  // The error_code keeps a missing path from throwing. The hint is added only once, even when the
  // reason already carries it.
  if (!fs::is_directory(path, ec) || reason.ends_with(kHint)) return reason;
  return reason + kHint;
}

void check_whole_list(const std::vector<Input>& inputs, const BatchOptions& options) {
  const Items items = items_of(inputs, options);
  engine::JobSettings settings = job_settings(options, options.sizes.front());
  // Replacing refuses two outputs of one name and nothing else.
  settings.user.clash = engine::ClashPolicy::kReplace;
  engine::PlanOptions plan;
  // Only names are planned, so no picture is read and no picture size is known.
  plan.names_only = true;
  try {
    (void)engine::plan_outputs(items.paths, items.items, settings, false, plan);
  } catch (const engine::ClashRefusal& e) {
    throw refusal_of(e, options);
  }
}

void prepare_out_dir(const std::string& out_dir) {
  std::error_code ec;
  // The error_code form makes a missing folder read as "does not exist" rather than throw.
  fs::file_status st = fs::status(out_dir, ec);
  if (fs::exists(st)) {
    if (!fs::is_directory(st)) throw UsageError("--out: '" + out_dir + "' is not a folder");
    return;
  }
  // In the tool's own words with the system's reason: the library's text names its own function.
  fs::create_directories(out_dir, ec);
  if (ec) throw OutDirError("cannot create the folder (" + ec.message() + ")");
}

void prepare_subfolders(const std::vector<std::vector<engine::PlannedOutput>>& planned,
                        const std::string& out_dir) {
  for (const std::vector<engine::PlannedOutput>& size : planned) {
    for (const engine::PlannedOutput& p : size) {
      // An output that failed to load has no path, and a skipped one is not written, so neither
      // needs a folder.
      if (p.path.empty() || p.skipped) continue;
      const fs::path folder = fs::path(p.path).parent_path();
      // No folder is made through a link: the file is refused when it is to be written.
      if (engine::link_on_the_way(out_dir, folder.string())) continue;
      std::error_code ec;
      // An output with no "/" in its path gives an empty parent and goes into the current folder.
      if (folder.empty() || fs::is_directory(folder, ec)) continue;
      fs::create_directories(folder, ec);
      if (ec) {
        throw OutDirError(folder.string() + ": cannot create the folder (" + ec.message() + ")");
      }
    }
  }
}

std::string dry_run_line(const std::string& input, const engine::PlannedOutput& planned) {
  // A load failure is reported first, before any skip or size, since nothing else is known for it.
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
