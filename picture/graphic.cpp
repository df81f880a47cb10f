#include "picture/graphic.h"

#include <cstdlib>

namespace velmora {

std::unique_ptr<TGraphic> create_graphic(GraphicClass c) {
  switch (c) {
    case GraphicClass::kBitmap: return std::make_unique<TBitmap>();
    case GraphicClass::kPixmap: return std::make_unique<TPixmap>();
    case GraphicClass::kPortableNetworkGraphic: return std::make_unique<TPortableNetworkGraphic>();
    case GraphicClass::kPortableAnyMapGraphic: return std::make_unique<TPortableAnyMapGraphic>();
    case GraphicClass::kIcon: return std::make_unique<TIcon>();
    case GraphicClass::kIcnsIcon: return std::make_unique<TIcnsIcon>();
    case GraphicClass::kCursorImage: return std::make_unique<TCursorImage>();
    case GraphicClass::kJpegImage: return std::make_unique<TJpegImage>();
    case GraphicClass::kHeifImage: return std::make_unique<THeifImage>();
    case GraphicClass::kAvifImage: return std::make_unique<TAvifImage>();
    case GraphicClass::kWebpImage: return std::make_unique<TWebpImage>();
    case GraphicClass::kTiffImage: return std::make_unique<TTiffImage>();
    case GraphicClass::kGifImage: return std::make_unique<TGifImage>();
    case GraphicClass::kJpegXlImage: return std::make_unique<TJpegXlImage>();
    case GraphicClass::kCameraRawImage: return std::make_unique<TCameraRawImage>();
  }
  return nullptr;
}

size_t choose_current_image(const IconSet& entries, int32_t requested_width,
                            int32_t requested_height, int screen_depth) {
  size_t best = 0;
  for (size_t i = 1; i < entries.size(); ++i) {
    const Raster& a = entries[i].raster;
    const Raster& b = entries[best].raster;
    // 64-bit differences: sides are at most 2^31 - 1, so no difference overflows.
    auto dist = [](int64_t x, int64_t y) { return x > y ? x - y : y - x; };
    int64_t dw_a = dist(a.width, requested_width), dw_b = dist(b.width, requested_width);
    if (dw_a != dw_b) {
      if (dw_a < dw_b) best = i;
      continue;
    }
    int64_t dh_a = dist(a.height, requested_height), dh_b = dist(b.height, requested_height);
    if (dh_a != dh_b) {
      if (dh_a < dh_b) best = i;
      continue;
    }
    if (dist(a.bits_per_pixel, screen_depth) < dist(b.bits_per_pixel, screen_depth)) best = i;
  }
  return best;
}

}  // namespace velmora
