// SPDX-License-Identifier: GPL-3.0-or-later
// The formats the program writes: one row per format with the facts about it (its name, its
// usual extension, whether it keeps transparency, which settings it takes, its largest side) and
// its encoder. Other code asks the row; adding a format is one encoder file and one row.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "picture/graphic.h"
#include "picture/raster.h"

namespace velmora {

enum class OutputFormat : uint8_t { kJpeg, kPng, kWebp, kAvif, kJpegXl };

// What one encoding is asked for. Each format reads the fields it has and ignores the others;
// every default is that format's plain output (for JPEG the program's own bytes).
struct EncodeSettings {
  OutputFormat format = OutputFormat::kJpeg;
  int quality = 75;  // the lossy formats: 1 (smallest) to 100 (best)
  // WebP and JPEG XL: every pixel kept exactly; the quality is not used.
  bool lossless = false;
  // JPEG.
  bool progressive = false;
  ChromaSubsampling subsampling = ChromaSubsampling::k420;
  bool optimise_coding = false;
  // PNG: the zlib level, 0 (stored) to 9 (smallest).
  int compression_level = 6;
  // AVIF: the AV1 encoder's speed, 0 (slowest, smallest files) to 9 (fastest).
  int speed = 6;
};

constexpr int kMinCompressionLevel = 0;
constexpr int kMaxCompressionLevel = 9;
constexpr int kMinSpeed = 0;
constexpr int kMaxSpeed = 9;

struct OutputFormatRow {
  OutputFormat format;
  std::string_view name;       // "jpeg": how the tool and the settings file name it
  std::string_view label;      // "JPEG": how the window shows it
  std::string_view extension;  // "jpg": its usual file extension, without the dot
  bool keeps_alpha;            // writes transparency instead of a background under it
  bool has_lossless;           // takes the lossless setting
  int32_t max_side;            // the largest width and height it can encode
  GraphicClass graphic_class;  // what its files are read as (picture/formats.h)
  // The complete file for IMAGE (24-bit, or 32-bit with straight alpha, which formats without
  // alpha leave out) and its metadata where the format carries it. Throws EJpegError (JPEG) or
  // EEncodeError ("webp: ...") when the format refuses the picture or its library fails, and
  // EOutOfMemory when memory runs out.
  std::vector<uint8_t> (*encode)(const Raster& image, const EncodeSettings& settings);
};

// Every output format, JPEG first.
std::span<const OutputFormatRow> output_formats();
const OutputFormatRow& output_format(OutputFormat format);
// The row whose name is NAME ("png"); nullptr for any other text.
const OutputFormatRow* find_output_format(std::string_view name);

// Whether SETTINGS' quality decides the size of the file (a lossy format not asked to be
// lossless): the formats a target file size applies to.
bool quality_applies(const EncodeSettings& settings);

// The JPEG form's settings for SETTINGS.
JpegSettings jpeg_settings(const EncodeSettings& settings);

// Throws what the format's encoder throws for a picture of WIDTH x HEIGHT when a side is not
// from 1 to the format's largest: "webp: cannot encode a picture of 20000 x 10 pixels (each
// side must be 1 to 16383)". The caller can refuse before making a picture that cannot be
// written.
void check_encodable_size(OutputFormat format, int32_t width, int32_t height);

// Whether a 32-bit IMAGE has any pixel that is not fully opaque: the formats with alpha write
// an alpha channel only then, and only then is there anything to put on a background.
bool uses_alpha(const Raster& image);

// The complete file for IMAGE in SETTINGS.format (the row's encode).
std::vector<uint8_t> encode_picture(const Raster& image, const EncodeSettings& settings);

}  // namespace velmora
