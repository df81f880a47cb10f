// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/qt_image.h"

namespace velmora::toolkit {
namespace {

uint32_t rgb_at(const Raster& image, int32_t x, int32_t y) {
  // Reads the first three channels of pixel (X, Y) as 0xRRGGBB: bytes 10, 20, 30 give 0x0A141E.
  const uint8_t* p = image.row(y) + size_t(x) * size_t(image.channels());
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

}  // namespace

QImage to_qimage(const Raster& image, QRect area) {
  // Clipped first, so an area partly outside converts only the overlap and one wholly outside
  // gives a null image.
  area &= QRect(0, 0, image.width, image.height);
  if (image.empty() || area.isEmpty()) return QImage();
  QImage out(area.size(), QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return out;

  const bool use_mask = image.transparency.masked && !image.mask.empty();
  const bool keyed = image.transparency.transparent;
  uint32_t key = 0;
  if (keyed) {
    // The stored colour has its top byte masked off, so only red, green and blue are compared with
    // each pixel.
    key = image.transparency.mode == TransparentMode::kAuto ? rgb_at(image, 0, image.height - 1)
                                                            : (image.transparency.color & 0xFFFFFF);
  }
  const bool alpha = image.format == PixelFormat::kRgba32;
  const int channels = image.channels();
  for (int y = 0; y < area.height(); ++y) {
    const int32_t sy = area.top() + y;
    const uint8_t* src = image.row(sy) + size_t(area.left()) * size_t(channels);
    const uint8_t* mask = use_mask ? image.mask_row(sy) + area.left() : nullptr;
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < area.width(); ++x, src += channels) {
      uint32_t rgb = uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
      // A nonzero mask byte or an exact key match gives a fully transparent pixel.
      if ((mask && mask[x]) || (keyed && rgb == key)) {
        dst[x] = 0;
      } else if (alpha) {
        uint32_t a = src[3];
        // Premultiplied with integer division: alpha 128 and red 200 store red 200 × 128 / 255 =
        // 100.
        dst[x] = qRgba(src[0] * a / 255, src[1] * a / 255, src[2] * a / 255, int(a));
      } else {
        dst[x] = 0xFF000000u | rgb;
      }
    }
  }
  return out;
}

}  // namespace velmora::toolkit
