// SPDX-License-Identifier: GPL-3.0-or-later
// TImage: the picture holder. It owns one TPicture and a visible flag, and tells its one listener
// when either changes. The off-screen holders of the windows and of the batch tool are plain
// TImage objects; the preview control shows one.
#pragma once

#include <functional>

#include "picture/picture.h"

namespace velmora {

class TImage {
 public:
  TImage();
  TImage(const TImage&) = delete;
  TImage& operator=(const TImage&) = delete;

  TPicture& picture() { return picture_; }
  const TPicture& picture() const { return picture_; }

  bool visible() const { return visible_; }
  void set_visible(bool visible);
  void hide() { set_visible(false); }
  void show() { set_visible(true); }

  // Called after the picture changed (loaded, converted, handed a new bitmap).
  void set_on_picture_change(std::function<void()> f) { on_picture_change_ = std::move(f); }
  // Called after the visible flag changed.
  void set_on_visible_change(std::function<void()> f) { on_visible_change_ = std::move(f); }

 private:
  TPicture picture_;
  bool visible_ = true;
  std::function<void()> on_picture_change_;
  std::function<void()> on_visible_change_;
};

}  // namespace velmora
