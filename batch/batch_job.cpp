// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/batch_job.h"

#include "picture/colour_cmyk.h"
#include "picture/formats.h"

namespace velmora::batch {

// Only the user's settings and the size rule are copied in, so every other field of the result
// keeps the value a default JobSettings has.
engine::JobSettings job_settings(const BatchOptions& options, const engine::SizeRule& size) {
  engine::JobSettings settings;
  settings.user = options.user;
  settings.size = size;
  return settings;
}

const char* format_short_name(GraphicClass c) { return format_of(c).short_name.data(); }

// Anything but a described file gives the error form, for example "a.png: error: REASON". A
// described one gives its size and short name, for example "a.png: 640 x 480 PNG", with the CMYK
// rendering added after a comma.
std::string info_line(const std::string& input, const engine::FileOutcome& outcome) {
  if (outcome.kind != engine::Outcome::kDescribed) return input + ": error: " + outcome.reason;
  std::string line = input + ": " + std::to_string(outcome.size.width) + " x " +
                     std::to_string(outcome.size.height) + " " +
                     format_short_name(outcome.format);
  // A CMYK picture says how its inks were turned into the colours shown.
  if (outcome.cmyk != CmykRendering::kNone) line += std::string(", ") + cmyk_rendering_text(outcome.cmyk);
  return line;
}

}  // namespace velmora::batch
