// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/output_formats.h"

#include <string>

#include "picture/encoders.h"
#include "picture/errors.h"
#include "picture/jpeg_encoder.h"

namespace velmora {
namespace {

// libjpeg refuses larger sides (JPEG_MAX_DIMENSION; the file format itself stops at 65535); WebP
// stores a side in 14 bits; AV1 in 16 bits; libpng refuses more than a million pixels a side
// unless told otherwise, and so does every size rule of the program; JPEG XL's sides reach past
// what the program ever makes. The JPEG encoder checks its sides by this table.
constexpr OutputFormatRow kRows[] = {
    {OutputFormat::kJpeg, "jpeg", "JPEG", "jpg", false, false, 65500, GraphicClass::kJpegImage,
     encode_jpeg_output},
    {OutputFormat::kPng, "png", "PNG", "png", true, false, 1000000,
     GraphicClass::kPortableNetworkGraphic, encode_png},
    {OutputFormat::kWebp, "webp", "WebP", "webp", true, true, 16383, GraphicClass::kWebpImage,
     encode_webp},
    {OutputFormat::kAvif, "avif", "AVIF", "avif", true, false, 65536, GraphicClass::kAvifImage,
     encode_avif},
    {OutputFormat::kJpegXl, "jxl", "JPEG XL", "jxl", true, true, 1000000,
     GraphicClass::kJpegXlImage, encode_jxl},
};

}  // namespace

std::span<const OutputFormatRow> output_formats() { return kRows; }

// Searches the table in order; a format with no row falls back to the first row, JPEG, rather than
// failing.
const OutputFormatRow& output_format(OutputFormat format) {
  for (const OutputFormatRow& row : kRows) {
    if (row.format == format) return row;
  }
  return kRows[0];
}

// The match is exact and case-sensitive on the tool name, so "jpeg" finds JPEG while "JPEG" or the
// extension "jpg" give nullptr.
const OutputFormatRow* find_output_format(std::string_view name) {
  for (const OutputFormatRow& row : kRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// PNG is always false. WebP and JPEG XL are false only when lossless is asked. JPEG and AVIF, with
// has_lossless false, are always true whatever lossless says.
bool quality_applies(const EncodeSettings& settings) {
  const OutputFormatRow& row = output_format(settings.format);
  if (row.format == OutputFormat::kPng) return false;
  return !(row.has_lossless && settings.lossless);
}

// Copies only the four fields JPEG reads; lossless, compression level and speed have no place in
// JpegSettings.
JpegSettings jpeg_settings(const EncodeSettings& settings) {
  JpegSettings j;
  j.quality = settings.quality;
  j.progressive = settings.progressive;
  j.subsampling = settings.subsampling;
  j.optimise_coding = settings.optimise_coding;
  return j;
}

// Both bounds are inclusive: WebP takes 16383 x 1 but refuses 16384 x 1, and a side of 0 or below
// fails in every format. JPEG throws EJpegError so a caller catches the same error its encoder
// would throw.
void check_encodable_size(OutputFormat format, int32_t width, int32_t height) {
  const OutputFormatRow& row = output_format(format);
  if (width >= 1 && width <= row.max_side && height >= 1 && height <= row.max_side) return;
  const std::string message = std::string(row.name) + ": cannot encode a picture of " +
                              std::to_string(width) + " x " + std::to_string(height) +
                              " pixels (each side must be 1 to " + std::to_string(row.max_side) +
                              ")";
  if (format == OutputFormat::kJpeg) throw EJpegError(message);
  throw EEncodeError(message);
}

// Dispatches through the row's encode pointer, so a format without a row is encoded as JPEG.
std::vector<uint8_t> encode_picture(const Raster& image, const EncodeSettings& settings) {
  return output_format(settings.format).encode(image, settings);
}

// Reads the fourth byte of each of width x height four-byte pixels and stops at the first below
// 255; any other pixel format, or a picture of no pixels, gives false.
bool uses_alpha(const Raster& image) {
  if (image.format != PixelFormat::kRgba32) return false;
  const size_t n = size_t(image.width) * size_t(image.height);
  const uint8_t* p = image.pixels.data();
  for (size_t i = 0; i < n; ++i) {
    if (p[i * 4 + 3] != 255) return true;
  }
  return false;
}

// The size is checked first. This length error is EEncodeError for every format, JPEG included.
void check_encoder_input(const Raster& image, OutputFormat format) {
  check_encodable_size(format, image.width, image.height);
  if (image.pixels.size() < image.stride() * size_t(image.height)) {
    throw EEncodeError(std::string(output_format(format).name) +
                       ": pixel data shorter than the picture");
  }
}

// Gives the JPEG encoder the signature a row's encode pointer needs.
std::vector<uint8_t> encode_jpeg_output(const Raster& image, const EncodeSettings& settings) {
  return encode_jpeg(image, jpeg_settings(settings));
}

}  // namespace velmora
