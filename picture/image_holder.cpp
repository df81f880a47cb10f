// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/image_holder.h"

namespace velmora {

TImage::TImage() {
  // Passes each change of the held picture on to the listener, if one is set; with none, the
  // change goes unreported.
  picture_.set_on_change([this] {
    if (on_picture_change_) on_picture_change_();
  });
}

void TImage::set_visible(bool visible) {
  // Setting the flag to the value it already has calls no listener.
  if (visible_ == visible) return;
  visible_ = visible;
  if (on_visible_change_) on_visible_change_();
}

}  // namespace velmora
