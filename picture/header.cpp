// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/header.h"

#include "picture/orientation.h"

namespace velmora {

// Swapped only when the load applies the orientation and the decoder has not already turned the
// picture.
bool PictureHeader::sides_swapped(bool apply_orientation) const {
  return apply_orientation && !orientation_applied && swaps_sides(orientation);
}

}  // namespace velmora
