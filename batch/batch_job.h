// SPDX-License-Identifier: GPL-3.0-or-later
// What the tool's command line means to the engine, and how the tool words a file's outcome.
#pragma once

#include <string>

#include "batch/batch_options.h"
#include "engine/job.h"
#include "picture/graphic.h"

namespace velmora::batch {

// The engine's settings for the job OPTIONS describe at one of its sizes, SIZE (any rule with
// --info, which works out no size).
engine::JobSettings job_settings(const BatchOptions& options, const engine::SizeRule& size);

// The short name of a format in --info lines: "BMP", "XPM", "PNG", "PNM", "ICO", "ICNS",
// "CUR", "JPEG".
const char* format_short_name(GraphicClass c);

// The --info line of INPUT: "FILE: W x H FORMAT" or "FILE: error: REASON".
std::string info_line(const std::string& input, const engine::FileOutcome& outcome);

}  // namespace velmora::batch
