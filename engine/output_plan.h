// SPDX-License-Identifier: GPL-3.0-or-later
// The plan of a run's outputs, made before anything is written: the name each output gets from
// the name template, and what the clash policy makes of names that are taken. The window and
// velmora-batch plan through here, and velmora-batch --dry-run prints the plan.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/clash.h"
#include "engine/job.h"

namespace velmora::engine {

// One output a run is to write: input INPUT at one size into FOLDER. A run may have several
// outputs of one input (several sizes), each named by its own size.
struct OutputItem {
  size_t input = 0;    // index into the run's inputs
  std::string folder;  // where its output goes
  SizeRule size;       // the rule of its size
  std::string preset;  // {preset}; empty: preset_name(size)
  // {n}: its place in the whole job, from 1, for a run that is one part of a larger one; 0: its
  // place among the run's items.
  size_t counter = 0;
};

struct PlannedOutput {
  size_t input = 0;
  std::string path;       // empty when not_loaded is set
  bool skipped = false;   // the clash policy leaves it out
  bool replaces = false;  // a file of that name is there and will be replaced
  bool keep_existing = false;  // written only while the name stays free (see FileJob)
  bool size_known = false;
  Size size;              // the output's size, when known
  // The picture had to be read to name its output (or to tell its size) and could not be: why.
  // Such an output is left out of the run.
  std::string not_loaded;
  // With PlanOptions::names_only: the name needs the picture, which was not read; the output is
  // left out of the plan (no path).
  bool unread = false;
};

struct PlanOptions {
  // Read every picture to tell each output's size, even when the template needs no size.
  bool sizes = false;
  int workers = 0;  // for reading pictures; 0: one per processor
  const std::atomic<int>* stop = nullptr;
  size_t max_memory = 0;  // for reading pictures: RunOptions::max_memory
  // Read no picture and ask the file system nothing: the names are compared by their text
  // (ClashRule::lexical), for a check of names alone.
  bool names_only = false;
};

// The plan of ITEMS (in order; earlier ones keep their names) for INPUTS under SETTINGS (its
// user.name_template, which template_error must accept, and user.clash with PROTECT_INPUTS).
// A picture is read first (on workers, as a run describes files) when the template needs its
// date, or its size (or OPTIONS ask for sizes) under a size rule whose output size follows the
// picture's (fixed_canvas has none); the size is then the one the run writes, worked out from
// the picture's full size as the run works it out whatever scale it decodes at. With the
// setting that takes an icon's image nearest the target, a picture is read under each rule its
// items have, as the run loads it under each. Throws ClashRefusal.
std::vector<PlannedOutput> plan_outputs(const std::vector<std::string>& inputs,
                                        const std::vector<OutputItem>& items,
                                        const JobSettings& settings, bool protect_inputs,
                                        const PlanOptions& options = {});

}  // namespace velmora::engine
