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
};

struct PlanOptions {
  // Read every picture to tell each output's size, even when the template needs no size.
  bool sizes = false;
  int workers = 0;  // for reading pictures; 0: one per processor
  const std::atomic<int>* stop = nullptr;
};

// The plan of ITEMS (in order; earlier ones keep their names) for INPUTS under SETTINGS (its
// user.name_template, which template_error must accept, and user.clash with RULE's
// protect_inputs). A picture is read first (on workers, as a run describes files) when the
// template needs its size under a size rule other than an exact one, or its date, or when
// OPTIONS ask for sizes. Throws ClashRefusal.
std::vector<PlannedOutput> plan_outputs(const std::vector<std::string>& inputs,
                                        const std::vector<OutputItem>& items,
                                        const JobSettings& settings, bool protect_inputs,
                                        const PlanOptions& options = {});

}  // namespace velmora::engine
