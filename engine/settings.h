// SPDX-License-Identifier: GPL-3.0-or-later
// The settings a user chooses beyond the program's own behaviour, shared by the window (its
// Options menu, saved between runs) and velmora-batch (its options). Every default is what the
// program does without being asked, so a fresh start writes what it always wrote.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/clash.h"
#include "engine/naming.h"
#include "engine/output_format.h"
#include "engine/size_rule.h"
#include "picture/metadata.h"
#include "picture/raster.h"
#include "picture/resample.h"

namespace velmora::engine {

// The most a user may set max_pixels to, in millions: far beyond any camera.
inline constexpr int kMaxMegapixels = 100000;

struct Settings {
  // Photos.
  bool auto_orient = true;      // turn a photo upright by its EXIF orientation
  bool convert_to_srgb = true;  // false: keep the numbers and embed the profile instead
  RenderingIntent intent = RenderingIntent::kPerceptual;
  MetadataPolicy metadata = MetadataPolicy::kNone;
  uint32_t background = 0x000000;  // 0xRRGGBB under transparent pixels; black as always
  bool keep_dates = false;         // give each output its source's modification time
  // An icon file gives its image nearest the target size rather than the one nearest the
  // system's icon size (32 x 32), where the target is known before the file is loaded.
  bool icon_nearest_target = false;

  // Filters: the stretch's area averaging unless chosen otherwise.
  Filter filter = Filter::kArea;
  bool linear_light = false;  // average light rather than sRGB values
  float sharpen = 0;          // the unsharp mask after downscaling; 0 is off

  // Speed.
  // A picture that is made much smaller is decoded at a reduced scale where its format allows it
  // (JPEG, camera raw), so that less is decoded only to be averaged away: the output has the same
  // size, and pixels that differ slightly from the full-size decode's. Off in the window, whose
  // bytes stay those of the full-size decode; on in velmora-batch unless --exact.
  bool fast_decode = false;

  // Limits.
  // The pixels one picture may have, checked from its header before it is decoded: a file that
  // declares more fails to load as one too large for memory does (velmora-batch
  // --max-megapixels; the window's Options).
  uint64_t max_pixels = kDefaultMaxPixels;

  // Output: the format and its settings, the names of the files and what happens when a name
  // is taken.
  OutputSettings output;
  std::string name_template{kDefaultNameTemplate};
  ClashPolicy clash = ClashPolicy::kReplace;  // the window's rule; velmora-batch keeps inputs

  // Window.
  bool keep_chosen_size = false;  // a preset or typed target survives selecting another file
  bool only_readable_files = false;  // the file list leaves out files of no known picture format
  bool fit_preview = false;          // a large preview scaled down to its box, for display only
  bool show_keyed_colour = false;    // the preview keeps pixels of the bottom-left colour
  bool preview_as_output = false;    // the preview encoded as the output is, its size told
  bool preview_checkerboard = false;  // transparency an output keeps shown on a checkerboard
  bool tell_distorted = false;       // the closing message counts the pictures a stretch distorted
  bool list_thumbnails = false;      // the file list shows a thumbnail beside each name
  bool preview_tab_stop = false;     // Tab and a click give the preview the focus (arrows scroll)
  // The last folder, the window's size, its splitters and the target kept between runs.
  bool remember_window = false;
  // How the window's target size is applied (velmora-batch chooses with its size options).
  SizeMode size_mode = SizeMode::kExact;  // kPercent is not offered: the window works it out
  CropAnchor crop_anchor = CropAnchor::kCentre;
  bool shrink_only = false;

  ResampleSettings resampling() const { return {filter, linear_light, sharpen}; }

  // The load options these settings ask for, on top of BASE (limits, screen depth).
  LoadOptions load_options(LoadOptions base = {}) const {
    base.apply_orientation = auto_orient;
    base.convert_to_srgb = convert_to_srgb;
    base.intent = intent;
    base.max_pixels = max_pixels;
    return base;
  }
};

// A colour as "#RRGGBB", "RRGGBB", "R,G,B" (0 to 255 each), or one of the names black, white,
// gray, red, green, blue. False for anything else.
inline bool parse_colour(std::string_view text, uint32_t* colour) {
  struct Named {
    std::string_view name;
    uint32_t value;
  };
  static constexpr Named kNamed[] = {{"black", 0x000000}, {"white", 0xffffff},
                                     {"gray", 0x808080},  {"grey", 0x808080},
                                     {"red", 0xff0000},   {"green", 0x00ff00},
                                     {"blue", 0x0000ff}};
  for (const Named& n : kNamed) {
    if (text == n.name) {
      *colour = n.value;
      return true;
    }
  }
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  if (digits.size() == 6) {
    uint32_t v = 0;
    bool ok = true;
    for (char c : digits) {
      const int d = hex(c);
      if (d < 0) ok = false;
      v = v * 16 + uint32_t(d < 0 ? 0 : d);
    }
    if (ok) {
      *colour = v;
      return true;
    }
  }
  // R,G,B
  uint32_t parts[3] = {};
  int part = 0;
  bool digit_seen = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + uint32_t(c - '0');
      if (parts[part] > 255) return false;
      digit_seen = true;
    } else if (c == ',' && digit_seen && part < 2) {
      ++part;
      digit_seen = false;
    } else {
      return false;
    }
  }
  if (part != 2 || !digit_seen) return false;
  *colour = (parts[0] << 16) | (parts[1] << 8) | parts[2];
  return true;
}

// "#rrggbb".
inline std::string colour_text(uint32_t colour) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", unsigned(colour & 0xffffff));
  return buf;
}

}  // namespace velmora::engine
