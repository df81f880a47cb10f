// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/save_plan.h"

#include <sys/stat.h>

#include <set>
#include <utility>

#include "engine/output_plan.h"
#include "picture/errors.h"
#include "picture/metadata.h"

namespace velmora::explorer {
namespace {

using FileId = std::pair<dev_t, ino_t>;

// Identifies a file by its device and inode, so two different spellings of one path compare equal.
// Returns false when stat fails, for example when no file exists there yet.
bool file_id(const std::string& path, FileId* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

SavePlan plan_save(const std::string& root, const std::vector<std::string>& names,
                   const std::string& folder, const engine::SizeRule& rule,
                   const engine::Settings& settings) {
  SavePlan plan;
  std::vector<std::string> inputs;
  std::vector<engine::OutputItem> items;
  engine::JobSettings job;
  job.size = rule;
  job.user = settings;
  for (size_t i = 0; i < names.size(); ++i) {
    // Each item's input is its index, which keeps inputs, names and the planned outputs lined up.
    inputs.push_back(root + "/" + names[i]);
    engine::OutputItem item;
    item.input = i;
    item.folder = folder;
    item.size = job.size;
    items.push_back(std::move(item));
  }
  std::vector<engine::PlannedOutput> planned;
  try {
    // The window answers for the originals itself, by its question.
    planned = engine::plan_outputs(inputs, items, job, false);
  } catch (const engine::ClashRefusal& e) {
    // A refusal ends the plan at once: it holds only the reason, with no jobs and no lists.
    plan.refusal = QString::fromStdString(e.what());
    return plan;
  }
  std::set<FileId> originals;
  // Only the inputs that stat succeeds on are recorded as originals.
  for (const std::string& in : inputs) {
    FileId id;
    if (file_id(in, &id)) originals.insert(id);
  }
  for (const engine::PlannedOutput& p : planned) {
    const std::string& name = names[p.input];
    // A file that could not be read to name it is reported as not named, even if the policy would
    // also have skipped it.
    if (!p.not_loaded.empty()) {
      plan.not_named.push_back(name);
      continue;
    }
    if (p.skipped) {
      plan.skipped.push_back(name);
      continue;
    }
    FileId id;
    // Counted only when the output replaces an existing file that is one of the selected inputs,
    // compared by device and inode rather than by path text.
    if (p.replaces && file_id(p.path, &id) && originals.count(id)) ++plan.originals;
    plan.jobs.push_back({inputs[p.input], p.path, p.keep_existing});
    plan.names.push_back(name);
  }
  return plan;
}

QString example_name(const std::string& path, const TImage& in, const engine::SizeRule& rule,
                     const engine::Settings& settings) {
  // Without a selected file there is nothing to name, so the note is shown instead.
  if (path.empty()) return "(select a file to see its name)";
  engine::NameFacts facts;
  facts.input = path;
  facts.preset = engine::preset_name(rule);
  const TPicture& picture = in.picture();
  try {
    // The size the file is written at, as the run works it out from the picture.
    facts.size = engine::target_size(rule, picture.width(), picture.height());
  } catch (const EIntOverflow&) {
    // A percentage past 32 bits: the file fails to be sized; the name shows the target.
    facts.size = {rule.width, rule.height};
  }
  // The date is taken from the EXIF only when the picture holds a graphic; otherwise facts.date
  // keeps its default.
  if (const TGraphic* g = picture.graphic()) {
    facts.date = exif_date_taken(g->raster().metadata.exif);
  }
  const std::string name =
      engine::expand_name(settings.name_template, facts, settings.output.encode.format);
  // A name that cannot be a file name is shown in quotes, so that an empty result can be told
  // apart.
  if (!engine::usable_file_name(name)) return "(no file name: '" + QString::fromStdString(name) + "')";
  return QString::fromStdString(name);
}

}  // namespace velmora::explorer
