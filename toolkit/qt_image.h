// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the picture layer shown through Qt.
#pragma once

#include <QImage>
#include <QRect>

#include "picture/raster.h"

namespace velmora::toolkit {

// The part AREA (clipped to the picture) of IMAGE as a premultiplied ARGB image, copied. Pixels
// that the image's transparency leaves out are fully transparent: masked pixels when the mask is
// in use, and, when the image is marked transparent, every pixel of exactly its transparent
// colour (the bottom-left pixel's in automatic mode). A 32-bit image keeps its alpha.
QImage to_qimage(const Raster& image, QRect area);
inline QImage to_qimage(const Raster& image) {
  return to_qimage(image, QRect(0, 0, image.width, image.height));
}

}  // namespace velmora::toolkit
