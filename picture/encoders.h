// SPDX-License-Identifier: GPL-3.0-or-later
// The encoders of the output format table (picture/output_formats.h), one file each. Inside the
// picture layer only: everyone else encodes through the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/output_formats.h"
#include "picture/raster.h"

namespace velmora {

std::vector<uint8_t> encode_jpeg_output(const Raster& image, const EncodeSettings& settings);
std::vector<uint8_t> encode_png(const Raster& image, const EncodeSettings& settings);
std::vector<uint8_t> encode_webp(const Raster& image, const EncodeSettings& settings);
std::vector<uint8_t> encode_avif(const Raster& image, const EncodeSettings& settings);
std::vector<uint8_t> encode_jxl(const Raster& image, const EncodeSettings& settings);

// Throws EEncodeError("FORMAT: pixel data shorter than the picture") unless IMAGE holds all its
// rows, after the size check of FORMAT's row.
void check_encoder_input(const Raster& image, OutputFormat format);

}  // namespace velmora
