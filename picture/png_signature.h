// SPDX-License-Identifier: GPL-3.0-or-later
// The eight bytes every PNG stream starts with (the PNG standard, 5.2): a PNG file, and a PNG
// picture kept inside an icon file.
#pragma once

#include <cstdint>
#include <cstring>

#include "picture/raster.h"

namespace velmora {

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

inline bool starts_with_png_signature(ByteView data) {
  return data.size() >= sizeof kPngSignature &&
         std::memcmp(data.data(), kPngSignature, sizeof kPngSignature) == 0;
}

}  // namespace velmora
