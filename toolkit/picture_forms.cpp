/*
 * Converts a picture to bitmap form by moving its current image into a new bitmap that replaces
 * the old graphic.
 */
#include "picture_forms.h"

#include <memory>

namespace velmora::toolkit {

TBitmap& take_bitmap_form(TPicture& picture) {
  TGraphic* g = picture.graphic();
  if (!g || g->graphic_class() == GraphicClass::kBitmap) return picture.bitmap();
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->image() = std::move(g->image());
  // Taken before the move, since the pointer is empty afterwards.
  TBitmap& result = *bitmap;
  picture.set_graphic(std::move(bitmap));
  return result;
}

}  // namespace velmora::toolkit
