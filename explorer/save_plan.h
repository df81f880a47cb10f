// SPDX-License-Identifier: GPL-3.0-or-later
// The outputs of the window's "Resize and save files": each selected file named by the name
// template into the chosen folder at the target size, what the clash policy makes of names that
// are taken, and how many of the selected originals would be replaced (the window asks first).
// And the example of an output's name that the settings dialog shows for the selected file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QString>

#include "engine/job.h"
#include "engine/settings.h"
#include "engine/size_rule.h"
#include "picture/image_holder.h"

namespace velmora::explorer {

struct SavePlan {
  std::vector<engine::FileJob> jobs;  // the files to run, in list order
  std::vector<std::string> names;     // the list caption of each job's file
  std::vector<std::string> skipped;   // captions the clash policy leaves out
  std::vector<std::string> not_named; // captions whose picture could not be read to name them
  size_t originals = 0;               // outputs that would replace one of the selected files
  QString refusal;                    // the policy refuses the run: why; nothing is written
};

// The plan for the files NAMES (list captions, in list order) in ROOT into FOLDER, each sized
// by RULE (the window's size rule for its target).
SavePlan plan_save(const std::string& root, const std::vector<std::string>& names,
                   const std::string& folder, const engine::SizeRule& rule,
                   const engine::Settings& settings);

// The name SETTINGS give the output of the file at PATH (loaded into IN, whose size and EXIF
// give the output's size under RULE and the date taken): "IMG_0042_800x600.webp"; a note when no
// file is selected.
QString example_name(const std::string& path, const TImage& in, const engine::SizeRule& rule,
                     const engine::Settings& settings);

}  // namespace velmora::explorer
