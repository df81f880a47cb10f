// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/job.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/background.h"
#include "engine/hinted_load.h"
#include "engine/output_format.h"
#include "engine/size_picture.h"
#include "engine/sizing.h"
#include "picture/errors.h"
#include "picture/metadata.h"
#include "picture/file_writer.h"
#include "picture/header.h"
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

// The pixels of the output of a picture of W x H under RULE, the smaller of its two ways round
// (the header's sides may be the picture's before it is turned upright); 0 when no size can be
// worked out, which the load then finds out for itself.
uint64_t output_pixels(const SizeRule& rule, uint64_t w, uint64_t h) {
  if (w > uint64_t(INT32_MAX) || h > uint64_t(INT32_MAX)) return 0;
  uint64_t least = UINT64_MAX;
  for (const auto& [a, b] : {std::pair{w, h}, std::pair{h, w}}) {
    try {
      const Size t = target_size(rule, int32_t(a), int32_t(b));
      least = std::min(least, uint64_t(std::max(t.width, 0)) * uint64_t(std::max(t.height, 0)));
    } catch (...) {
      return 0;
    }
  }
  return least;
}

// An output past the picture limit, found while the header is read: the file is not stretched,
// though it could be loaded.
class OutputPastLimit : public EOutOfMemory {
 public:
  using EOutOfMemory::EOutOfMemory;
};

// Takes a file's share of the run's memory as its decoder admits each picture of it: the pixels
// admitted so far and the largest output any of them gives. Refuses an output past the picture
// limit as soon as the header tells its size.
class Admission {
 public:
  Admission(const SizeRule* rule, OutputFormat format, uint64_t max_pixels, BudgetShare& share)
      : rule_(rule), format_(format), max_pixels_(max_pixels), share_(share) {}

  void admit(uint64_t w, uint64_t h) {
    pixels_ += w * h;  // both within the picture limit: no overflow
    if (rule_) {
      const uint64_t out = output_pixels(*rule_, w, h);
      if (out > max_pixels_) throw OutputPastLimit(past_limit_text(out));
      output_ = std::max(output_, out);
    }
    share_.need(file_memory_estimate(pixels_, 1, output_, 1, format_));
  }

  std::string past_limit_text(uint64_t out) const {
    return "an output of " + std::to_string(out) + " pixels is more than the picture limit of " +
           std::to_string(max_pixels_ / 1000000) + " megapixels (--max-megapixels)";
  }

 private:
  const SizeRule* rule_;
  OutputFormat format_;
  uint64_t max_pixels_;
  BudgetShare& share_;
  uint64_t pixels_ = 0;
  uint64_t output_ = 0;
};

}  // namespace

std::optional<std::string> link_on_the_way(const std::string& root, const std::string& path) {
  if (root.empty() || path.size() <= root.size() || path.compare(0, root.size(), root) != 0 ||
      path[root.size()] != '/')
    return std::nullopt;
  size_t at = root.size();
  while (at < path.size()) {
    while (at < path.size() && path[at] == '/') ++at;
    if (at >= path.size()) break;
    at = path.find('/', at);
    if (at == std::string::npos) at = path.size();
    const std::string part = path.substr(0, at);
    struct stat st;
    if (::lstat(part.c_str(), &st) != 0) break;  // the rest is still to be made
    if (S_ISLNK(st.st_mode)) {
      return "'" + part + "' is a link: outputs are written inside the output folder only";
    }
  }
  return std::nullopt;
}

std::optional<std::string> output_past_limit(Size size, uint64_t max_pixels) {
  const uint64_t pixels = uint64_t(std::max(size.width, 0)) * uint64_t(std::max(size.height, 0));
  if (pixels <= max_pixels) return std::nullopt;
  return "an output of " + std::to_string(size.width) + " x " + std::to_string(size.height) +
         " is more than the picture limit of " + std::to_string(max_pixels / 1000000) +
         " megapixels (--max-megapixels)";
}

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
  options.decode_threads = settings.decode_threads;
  options.helpers = settings.helpers;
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

PreparedFile prepare_file(const FileJob& job, const JobSettings& settings, TImage& in, TImage& out,
                          const LoadContext& context) {
  LoadOptions options = load_options(settings);
  options.stop = context.stop;
  const OutputSettings& output = settings.user.output;
  // The previous file's picture goes before this one is decoded: a worker holds one at a time.
  in.picture().set_graphic(nullptr);
  // An output whose size the rule fixes is checked before anything is read: neither the picture
  // limit nor the format's sides depend on the file.
  if (const std::optional<Size> fixed = fixed_canvas(settings.size)) {
    if (std::optional<std::string> past = output_past_limit(*fixed, options.max_pixels))
      return finished(Outcome::kNotStretched, *past, false);
    try {
      check_encodable_size(output.encode.format, fixed->width, fixed->height);
    } catch (...) {
      PreparedFile f = finished(Outcome::kNotWritten, reason_of(std::current_exception()), false);
      f.outcome.error = std::current_exception();
      return f;
    }
  }
  BudgetShare share(context.budget, context.stop);
  Admission admission(&settings.size, output.encode.format, options.max_pixels, share);
  options.on_admit = [&admission](uint64_t w, uint64_t h) { admission.admit(w, h); };
  const HintedLoad hinted(settings.size, settings.user.fast_decode, options);
  try {
    in.picture().load_from_file(job.input, options);
  } catch (const OutputPastLimit& e) {
    in.hide();
    return finished(Outcome::kNotStretched, e.what(), false);
  } catch (...) {
    in.hide();  // as the window's load does when it fails
    return finished(Outcome::kNotLoaded, reason_of(std::current_exception()), false);
  }
  // An empty picture (a file of zero length, an icon file without images) would be written as a
  // black picture of the target size under the file's name: it is skipped like a damaged file.
  if (in.picture().width() <= 0 || in.picture().height() <= 0)
    return finished(Outcome::kNotLoaded, kEmptyPicture, true);
  // Transparency stays in a format that keeps it; other formats get it on the background.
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
  if (std::optional<std::string> past = output_past_limit(target, options.max_pixels))
    return finished(Outcome::kNotStretched, *past, true);
  try {
    // A decoder that admits nothing before it decodes is charged now, before the output is made.
    share.need(file_memory_estimate(uint64_t(loaded.width), uint64_t(loaded.height),
                                    uint64_t(target.width), uint64_t(target.height),
                                    output.encode.format));
  } catch (...) {
    return finished(Outcome::kNotStretched, reason_of(std::current_exception()), true);
  }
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
  if (std::optional<std::string> link = link_on_the_way(job.root, job.output)) {
    file.outcome.kind = Outcome::kNotWritten;
    file.outcome.reason = *link;
    std::vector<uint8_t>().swap(file.bytes);
    return;
  }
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

FileOutcome describe_file(const FileJob& job, const JobSettings& settings, TImage& in,
                          const LoadContext& context) {
  FileOutcome outcome;
  in.picture().set_graphic(nullptr);
  BudgetShare share(context.budget, context.stop);
  // Described, not written: only the picture's own cost counts.
  Admission admission(nullptr, OutputFormat::kJpeg, 0, share);
  LoadOptions options = load_options(settings);
  options.stop = context.stop;
  options.on_admit = [&admission](uint64_t w, uint64_t h) { admission.admit(w, h); };
  try {
    // The header says what a load would give, where the format has a header of its own; the
    // other formats' pictures are known by decoding them.
    // A header costs no picture's memory: the run's budget is not asked for it.
    LoadOptions header_options = options;
    header_options.on_admit = nullptr;
    // A CMYK picture is described by its decode, which says how its inks became colours.
    const std::optional<PictureHeader> header = read_file_header(job.input, header_options);
    if (header && header->colour != ColourModel::kCmyk) {
      outcome.kind = Outcome::kDescribed;
      outcome.loaded = true;
      outcome.size = header->sides_swapped(options.apply_orientation)
                         ? Size{header->height, header->width}
                         : Size{header->width, header->height};
      outcome.format = header->format;
      outcome.date_taken = exif_date_taken(header->exif);
      return outcome;
    }
    in.picture().load_from_file(job.input, options);
    const TPicture& p = in.picture();
    outcome.kind = Outcome::kDescribed;
    outcome.loaded = true;
    outcome.size = {p.width(), p.height()};
    // A load always leaves a graphic; an empty file gives an empty one of the extension's class.
    if (p.graphic()) {
      outcome.format = p.graphic()->graphic_class();
      outcome.date_taken = exif_date_taken(p.graphic()->raster().metadata.exif);
      outcome.cmyk = p.graphic()->raster().metadata.cmyk;
    }
  } catch (...) {
    outcome.kind = Outcome::kNotLoaded;
    outcome.reason = reason_of(std::current_exception());
  }
  in.picture().set_graphic(nullptr);
  return outcome;
}

}  // namespace velmora::engine
