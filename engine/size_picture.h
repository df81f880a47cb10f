// SPDX-License-Identifier: GPL-3.0-or-later
// One picture given its output size: the plan of its size rule (engine/sizing.h), the crop
// window placed where the rule's anchor says, the resampling with the user's filter, alpha blended
// onto the background where the filter left it (or kept, for an output that keeps it), and the
// pad onto the background's canvas (or a clear one). The window's preview and every file of a
// batch are drawn by these functions.
#pragma once

#include <cstddef>

#include "engine/settings.h"
#include "engine/size_rule.h"
#include "engine/sizing.h"
#include "picture/image_holder.h"
#include "picture/raster.h"

namespace velmora::engine {

// The plan of RULE for SOURCE with its crop window where the anchor puts it: centred, or on the
// most detailed region for a smart fill. FULL, when given and not SOURCE's own size, is the size
// of the file's full-size picture that SOURCE was decoded smaller from: the rule sizes that, and
// the crop window is carried over onto SOURCE, so the output has the full-size path's sizes.
// Throws EIntOverflow (as plan_sizing), EOutOfMemory.
SizingPlan place_sizing(const Raster& source, const SizeRule& rule, Size full = {});

// SOURCE sized by RULE with the filter of SETTINGS: a picture of the rule's output size.
// With the default rule and filter it is stretch_draw's picture byte for byte (24-bit, black
// where nothing is drawn; alpha premultiplied onto black and picked); with another filter alpha
// is averaged premultiplied and the result blended onto SETTINGS' background, which also fills
// the margins of a pad. With KEEP_ALPHA (an output format that keeps transparency) alpha in use is
// averaged by every filter and stays, 32-bit with straight alpha, and a pad's margins are clear:
// the result is 24-bit only when the picture has no transparency and no margins. MAX_BYTES caps
// each picture made. Throws EIntOverflow, EOutOfMemory.
Raster size_picture(const Raster& source, const SizeRule& rule, const Settings& settings,
                    size_t max_bytes = LoadOptions{}.max_raster_bytes, Size full = {},
                    bool keep_alpha = false);

// resize_picture (picture/resize.h) drawing with size_picture: SOURCE's picture into TARGET's
// bitmap form, false when the drawing failed (TARGET keeps its picture).
bool size_picture_into(TImage& source, TImage& target, const SizeRule& rule,
                       const Settings& settings, Size full = {}, bool keep_alpha = false);

}  // namespace velmora::engine
