// One picture given its output size: the plan of its size rule (engine/sizing.h), the crop
// window placed where the rule's anchor says, the resampling with the user's filter, alpha blended
// onto the background where the filter left it, and the pad onto the background's canvas. The
// window's preview and every file of a batch are drawn by these functions.
#pragma once

#include <cstddef>

#include "engine/settings.h"
#include "engine/size_rule.h"
#include "engine/sizing.h"
#include "picture/image_holder.h"
#include "picture/raster.h"

namespace velmora::engine {

// The plan of RULE for SOURCE with its crop window where the anchor puts it: centred, or on the
// most detailed region for a smart fill. Throws EIntOverflow (as plan_sizing), EOutOfMemory.
SizingPlan place_sizing(const Raster& source, const SizeRule& rule);

// SOURCE sized by RULE with the filter of SETTINGS: a 24-bit picture of the rule's output size.
// With the default rule and filter it is stretch_draw's picture byte for byte (black where
// nothing is drawn; alpha premultiplied onto black and picked); with another filter alpha is
// averaged premultiplied and the result blended onto SETTINGS' background, which also fills the
// margins of a pad. MAX_BYTES caps each picture made. Throws EIntOverflow, EOutOfMemory.
Raster size_picture(const Raster& source, const SizeRule& rule, const Settings& settings,
                    size_t max_bytes = LoadOptions{}.max_raster_bytes);

// resize_picture (picture/resize.h) drawing with size_picture: SOURCE's picture into TARGET's
// bitmap form, false when the drawing failed (TARGET keeps its picture).
bool size_picture_into(TImage& source, TImage& target, const SizeRule& rule,
                       const Settings& settings);

}  // namespace velmora::engine
