// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/output_plan.h"

#include <utility>

#include "engine/naming.h"
#include "engine/run.h"
#include "engine/sizing.h"
#include "picture/errors.h"

namespace velmora::engine {
namespace {

// What was read of each input that had to be read.
struct Read {
  bool done = false;
  FileOutcome outcome;
};

// Reads the inputs marked in WANTED as a run under SETTINGS describes them.
std::vector<Read> read_inputs(const std::vector<std::string>& inputs, const std::vector<bool>& wanted,
                              const JobSettings& settings, const PlanOptions& options) {
  // One slot per input, so that callers can index the result by input; inputs not asked for keep
  // done false and a default outcome.
  std::vector<Read> reads(inputs.size());
  std::vector<FileJob> jobs;
  std::vector<size_t> which;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!wanted[i]) continue;
    // The output path stays empty because a run that only describes files does not use it.
    jobs.push_back({inputs[i], "", false});
    which.push_back(i);
  }
  // With nothing to read, no run is started at all, so no threads start just to end at once.
  if (jobs.empty()) return reads;
  RunOptions run_options;
  run_options.workers = options.workers;
  // Describing loads each picture and reports its outcome without encoding or writing anything.
  run_options.describe_only = true;
  run_options.stop = options.stop;
  run_options.max_memory = options.max_memory;
  Run run(std::move(jobs), settings, run_options);
  // Blocks until the run is over, when every outcome is final and outcome(k) may be read.
  run.wait();
  // K is the file's place in the run; which[k] maps it back to the input's index.
  for (size_t k = 0; k < which.size(); ++k) {
    reads[which[k]].done = true;
    reads[which[k]].outcome = run.outcome(k);
  }
  return reads;
}

}  // namespace

std::vector<PlannedOutput> plan_outputs(const std::vector<std::string>& inputs,
                                        const std::vector<OutputItem>& items,
                                        const JobSettings& settings, bool protect_inputs,
                                        const PlanOptions& options) {
  const std::string& name_template = settings.user.name_template;
  const TemplateNeeds needs = template_needs(name_template);
  // A picture is loaded by the run as its size rule asks (an icon's image nearest the target),
  // so it is read under each rule its outputs have when that changes what is loaded; otherwise
  // once.
  std::vector<SizeRule> rules;  // the rules read under
  // Defaults to rule 0, which is the only rule when pictures are not loaded per rule.
  std::vector<size_t> rule_of(items.size(), 0);
  for (size_t k = 0; k < items.size(); ++k) {
    // Collects each distinct size rule in order of first use; for items sized A, B, A, rules
    // becomes [A, B] and rule_of becomes [0, 1, 0].
    if (!settings.user.icon_nearest_target) break;
    size_t r = 0;
    while (r < rules.size() && !(rules[r] == items[k].size)) ++r;
    if (r == rules.size()) rules.push_back(items[k].size);
    rule_of[k] = r;
  }
  // Left empty when the setting is off or there are no items; one read under the job's own size
  // rule is then enough.
  if (rules.empty()) rules.push_back(settings.size);
  std::vector<std::vector<bool>> to_read(rules.size(), std::vector<bool>(inputs.size(), false));
  for (size_t k = 0; k < items.size(); ++k) {
    const OutputItem& item = items[k];
    const bool size_needed = options.sizes || needs.size;
    // fixed_canvas gives a size only when the output size does not follow the picture, and then no
    // read is needed for the size.
    if (needs.date || (size_needed && !fixed_canvas(item.size))) {
      to_read[rule_of[k]][item.input] = true;
    }
  }
  std::vector<PlannedOutput> planned(items.size());
  if (options.names_only) {
    for (size_t k = 0; k < items.size(); ++k) planned[k].unread = to_read[rule_of[k]][items[k].input];
    // The outputs that needed a read are flagged as unread, then every read is cancelled so that
    // no picture is opened.
    for (std::vector<bool>& r : to_read) r.assign(inputs.size(), false);
  }
  std::vector<std::vector<Read>> reads;
  for (size_t r = 0; r < rules.size(); ++r) {
    JobSettings read_settings = settings;
    read_settings.size = rules[r];
    // An input marked under several rules is read once under each of them.
    reads.push_back(read_inputs(inputs, to_read[r], read_settings, options));
  }

  std::vector<WantedOutput> wanted;
  std::vector<size_t> wanted_of;  // the planned output of each wanted one
  for (size_t k = 0; k < items.size(); ++k) {
    const OutputItem& item = items[k];
    PlannedOutput& p = planned[k];
    p.input = item.input;
    if (p.unread) continue;
    NameFacts facts;
    facts.input = inputs[item.input];
    facts.preset = item.preset.empty() ? preset_name(item.size) : item.preset;
    // Without a counter from a larger job, {n} is the item's 1-based place in this run.
    facts.counter = item.counter != 0 ? item.counter : k + 1;
    const Read& read = reads[rule_of[k]][item.input];
    if (read.done) {
      // A read that did not describe the picture leaves no size or date to name it by, so the
      // run's reason is reported instead.
      if (read.outcome.kind != Outcome::kDescribed) {
        p.not_loaded = read.outcome.reason;
        continue;
      }
      try {
        // As the run works it out: from the picture's full size, whatever scale it is decoded at.
        facts.size = target_size(item.size, read.outcome.size.width, read.outcome.size.height);
        p.size = facts.size;
        p.size_known = true;
      } catch (const EIntOverflow& e) {
        p.not_loaded = e.what();
        continue;
      }
      facts.date = read.outcome.date_taken;
    } else if (const std::optional<Size> fixed = fixed_canvas(item.size)) {
      facts.size = *fixed;
      p.size = facts.size;
      p.size_known = true;
    }
    const std::string name = expand_name(name_template, facts, settings.user.output.encode.format);
    if (!usable_file_name(name)) {
      p.not_loaded = "the name template gives no file name ('" + name + "')";
      continue;
    }
    wanted.push_back({output_path(item.folder, name), item.input});
    wanted_of.push_back(k);
  }

  ClashRule rule;
  rule.policy = settings.user.clash;
  rule.protect_inputs = protect_inputs;
  rule.lexical = options.names_only;
  // resolved follows the order of wanted, so resolved[j] belongs to planned[wanted_of[j]].
  const std::vector<ResolvedOutput> resolved = resolve_clashes(wanted, inputs, rule);
  for (size_t j = 0; j < resolved.size(); ++j) {
    PlannedOutput& p = planned[wanted_of[j]];
    p.path = resolved[j].path;
    p.skipped = resolved[j].skipped;
    p.replaces = resolved[j].replaces;
    // Every clash policy except kReplace leaves a file that is already there untouched.
    p.keep_existing = rule.policy != ClashPolicy::kReplace;
  }
  return planned;
}

}  // namespace velmora::engine
