// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/job.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "engine/background.h"
#include "engine/hinted_load.h"
#include "engine/output_format.h"
#include "engine/size_picture.h"
#include "picture/errors.h"
#include "picture/metadata.h"
#include "picture/file_writer.h"
#include "picture/output_formats.h"

namespace velmora::engine {
namespace {

constexpr char kEmptyPicture[] = "the file holds an empty picture";

// Whether the stretch could have a raster of SIZE under OPTIONS' limit, worked out as the
// stretch works it out (negative sides count as 0).
bool stretch_fits(Size s, const LoadOptions& options) {
  const uint64_t w = s.width > 0 ? uint64_t(s.width) : 0;
  const uint64_t h = s.height > 0 ? uint64_t(s.height) : 0;
  return w * h <= uint64_t(options.max_raster_bytes) / 3;  // sides below 2^31: no overflow
}

std::string reason_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // With the system's reason where the picture layer has one ("Error while saving bitmap. (No
    // space left on device)").
    return message_with_reason(e);
  } catch (...) {
    return "unknown error";
  }
}

PreparedFile finished(Outcome kind, std::string reason, bool loaded) {
  PreparedFile f;
  f.outcome.kind = kind;
  f.outcome.reason = std::move(reason);
  f.outcome.loaded = loaded;
  return f;
}

}  // namespace

Size icon_request(const SizeRule& rule) {
  switch (rule.mode) {
    case SizeMode::kExact:
    case SizeMode::kFit:
    case SizeMode::kFill:
    case SizeMode::kPad: return {std::max(rule.width, 0), std::max(rule.height, 0)};
    case SizeMode::kLongEdge:
    case SizeMode::kShortEdge:
    case SizeMode::kWidth:
    case SizeMode::kHeight: return {std::max(rule.edge, 0), std::max(rule.edge, 0)};
    case SizeMode::kPercent: break;  // a share of the very image that is to be chosen
  }
  return {};
}

LoadOptions load_options(const JobSettings& settings) {
  LoadOptions options;
  options.screen_depth = kScreenDepth;
  if (settings.user.icon_nearest_target) {
    const Size icon = icon_request(settings.size);
    options.icon_width = icon.width;
    options.icon_height = icon.height;
  }
  return settings.user.load_options(options);
}

std::string output_path(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

PreparedFile prepare_file(const FileJob& job, const JobSettings& settings, TImage& in, TImage& out) {
  LoadOptions options = load_options(settings);
  const HintedLoad hinted(settings.size, settings.user.fast_decode, options);
  // The previous file's picture goes before this one is decoded: a worker holds one at a time.
  in.picture().set_graphic(nullptr);
  try {
    in.picture().load_from_file(job.input, options);
  } catch (...) {
    in.hide();  // as the window's load does when it fails
    return finished(Outcome::kNotLoaded, reason_of(std::current_exception()), false);
  }
  // An empty picture (a file of zero length, an icon file without images) would be written as a
  // black picture of the target size under the file's name: it is skipped like a damaged file.
  if (in.picture().width() <= 0 || in.picture().height() <= 0)
    return finished(Outcome::kNotLoaded, kEmptyPicture, true);
  // Transparency stays in a format that keeps it; other formats get it on the background.
  const OutputSettings& output = settings.user.output;
  const bool keep_alpha = keeps_alpha(output);
  try {
    Raster& raster = in.picture().graphic()->raster();
    if (keep_alpha) {
      mask_to_alpha(raster, options.max_raster_bytes);
    } else {
      put_on_background(raster, settings.user, options.max_raster_bytes);
    }
  } catch (...) {
    return finished(Outcome::kNotStretched, reason_of(std::current_exception()), true);
  }

  const Size loaded{in.picture().width(), in.picture().height()};
  const Size full = hinted.source_size(loaded);
  Size target;
  try {
    target = target_size(settings.size, full.width, full.height);
  } catch (...) {
    // Only a percentage or a side that follows can overflow; the file cannot be given a size.
    return finished(Outcome::kNotStretched, reason_of(std::current_exception()), true);
  }
  const std::string size_text = std::to_string(target.width) + " x " + std::to_string(target.height);
  if (stretch_fits(target, options)) {
    try {
      check_encodable_size(output.encode.format, target.width, target.height);
    } catch (...) {
      PreparedFile f = finished(Outcome::kNotWritten, reason_of(std::current_exception()), true);
      f.outcome.error = std::current_exception();
      return f;
    }
  }
  bool stretched = false;
  try {
    // The default rule and filter draw as resize_picture does, byte for byte.
    stretched = size_picture_into(in, out, settings.size, settings.user, full, keep_alpha);
  } catch (...) {
    // Only the conversions to bitmap form throw (out of memory): the file could not be stretched.
  }
  if (!stretched) {
    out.picture().set_graphic(nullptr);
    return finished(Outcome::kNotStretched, "could not be stretched to " + size_text, true);
  }

  PreparedFile f;
  f.outcome.loaded = true;
  f.reduced = hinted.reduced(loaded);
  if (settings.user.keep_dates) {
    struct stat st;
    if (::stat(job.input.c_str(), &st) == 0) {
      f.keep_dates = true;
      f.source_times[0] = st.st_atim;
      f.source_times[1] = st.st_mtim;
    }
  }
  try {
    // What the source says about itself goes along as the user chose, made true for the new
    // file; a profile kept instead of converted is embedded so that viewers still read the
    // numbers right.
    const PictureMetadata& source = in.picture().graphic()->raster().metadata;
    PictureMetadata kept =
        metadata_for_output(source, settings.user.metadata, target.width, target.height);
    if (!settings.user.convert_to_srgb) kept.icc_profile = source.icc_profile;
    EncodedOutput encoded = encode_output(out, std::move(kept), output);
    f.bytes = std::move(encoded.bytes);
    f.picture = std::move(encoded.picture);
    f.outcome.kind = Outcome::kWritten;
    f.outcome.size = target;
    f.outcome.source = full;
    f.outcome.format = output_format(output.encode.format).graphic_class;
    f.outcome.fits = encoded.fits;
    f.outcome.note = std::move(encoded.note);
  } catch (...) {
    out.picture().set_graphic(nullptr);
    f.outcome.kind = Outcome::kNotWritten;
    f.outcome.error = std::current_exception();
    f.outcome.reason = reason_of(f.outcome.error);
  }
  return f;
}

void commit_file(const FileJob& job, PreparedFile& file) {
  if (file.outcome.kind != Outcome::kWritten) return;
  try {
    if (job.keep_existing) {
      write_new_file(job.output, file.bytes);
    } else {
      write_file_replacing(job.output, file.bytes);
    }
    // The output is complete; its dates are a courtesy, and a file system that refuses them
    // leaves the file as written.
    if (file.keep_dates) (void)::utimensat(AT_FDCWD, job.output.c_str(), file.source_times, 0);
  } catch (...) {
    file.outcome.kind = Outcome::kNotWritten;
    file.outcome.error = std::current_exception();
    file.outcome.reason = reason_of(file.outcome.error);
  }
  std::vector<uint8_t>().swap(file.bytes);
}

FileOutcome describe_file(const FileJob& job, const JobSettings& settings, TImage& in) {
  FileOutcome outcome;
  in.picture().set_graphic(nullptr);
  try {
    in.picture().load_from_file(job.input, load_options(settings));
    const TPicture& p = in.picture();
    outcome.kind = Outcome::kDescribed;
    outcome.loaded = true;
    outcome.size = {p.width(), p.height()};
    // A load always leaves a graphic; an empty file gives an empty one of the extension's class.
    if (p.graphic()) {
      outcome.format = p.graphic()->graphic_class();
      outcome.date_taken = exif_date_taken(p.graphic()->raster().metadata.exif);
    }
  } catch (...) {
    outcome.kind = Outcome::kNotLoaded;
    outcome.reason = reason_of(std::current_exception());
  }
  in.picture().set_graphic(nullptr);
  return outcome;
}

}  // namespace velmora::engine
