// SPDX-License-Identifier: GPL-3.0-or-later
// TPicture: holds at most one graphic, loads it from a file chosen by extension, and hands it out
// converted in place to the bitmap or the JPEG form.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "picture/graphic.h"
#include "picture/raster.h"

namespace velmora {

class TPicture {
 public:
  TPicture() = default;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // Loads the file at PATH (native bytes), its format chosen by the extension alone. On success
  // the new graphic replaces the old one and the holder is notified; on any failure the picture
  // is exactly as it was. Throws EFOpenError (missing or unreadable file), EInvalidGraphic
  // ("Unknown picture extension", or a decoder's message), EOutOfMemory. A file of zero length
  // gives an empty graphic of the extension's class.
  void load_from_file(const std::string& path, const LoadOptions& options = {});

  // 0 when empty.
  int32_t width() const { return graphic_ ? graphic_->width() : 0; }
  int32_t height() const { return graphic_ ? graphic_->height() : 0; }

  // The graphic held, or nullptr. The picture owns it.
  TGraphic* graphic() { return graphic_.get(); }
  const TGraphic* graphic() const { return graphic_.get(); }

  // The picture in bitmap or JPEG form. When it holds a graphic of that class already, that same
  // object is returned and nothing changes; otherwise a new graphic of the class takes over the
  // current image (pixels, mask, layout, transparency settings), replaces the old graphic and
  // the holder is notified. An empty picture gets an empty graphic. Throws EOutOfMemory, leaving
  // the picture as it was. The reference is valid until the graphic is replaced.
  TBitmap& bitmap();
  TJpegImage& jpeg();

  // Replaces the graphic (nullptr empties the picture) and notifies the holder.
  void set_graphic(std::unique_ptr<TGraphic> graphic);
  // Hands the graphic over to the caller, leaving the picture empty, and notifies the holder.
  std::unique_ptr<TGraphic> release_graphic();

  // Tells the holder that the graphic's content changed in place.
  void changed();

  // Called after every change of the graphic; one listener, set by the holder.
  void set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }

 private:
  template <typename Form>
  Form& convert_to(GraphicClass c);

  std::unique_ptr<TGraphic> graphic_;
  std::function<void()> on_change_;
};

}  // namespace velmora
