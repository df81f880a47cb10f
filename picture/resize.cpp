// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/resize.h"

#include <exception>
#include <utility>

#include "picture/stretch.h"

namespace velmora {

bool resize_picture(TImage& source, TImage& target, int32_t width, int32_t height) {
  return resize_picture_drawn(source, target, [width, height](const Raster& from) {
    return stretch_draw(from, width, height);
  });
}

bool resize_picture_drawn(TImage& source, TImage& target,
                          const std::function<Raster(const Raster&)>& draw) {
  source.set_visible(false);
  target.set_visible(false);
  // Not guarded: a failed conversion reaches the caller and both holders stay hidden.
  TBitmap& from = source.picture().bitmap();
  TBitmap& into = target.picture().bitmap();
  bool result = false;
  try {
    Raster stretched = draw(from.raster());
    // The target's bitmap stays the same object; only its image is replaced, pixels moved in.
    into.raster() = std::move(stretched);
    target.picture().changed();
    result = true;
  } catch (const std::exception&) {
    // Dropped by design: the caller only learns that the target did not get the new picture.
    result = false;
  }
  source.set_visible(true);
  target.set_visible(true);
  return result;
}

}  // namespace velmora
