// SPDX-License-Identifier: GPL-3.0-or-later
// What a file says about its picture before any pixel is decoded: its size, its orientation, how
// many frames or pages it holds, its colour facts and the day it was taken. Reading it costs the
// format library's own header call (libjpeg's header read, PNG's chunk list, WebP's features, the
// TIFF directory, libheif's handle, libjxl's basic info), a small part of a decode, so that
// describing, naming and planning a run never decode pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/graphic.h"
#include "picture/raster.h"

namespace velmora {

// How the samples of a picture are stored.
enum class ColourModel : uint8_t { kGray, kRgb, kCmyk, kPalette };

struct PictureHeader {
  // The format that read it (set by read_file_header from the format's row).
  GraphicClass format = GraphicClass::kBitmap;
  // The picture's sides as its decoder delivers them before the steps after decoding: as stored,
  // or as the format's own transformations leave them where its library applies them (HEIF).
  int32_t width = 0;
  int32_t height = 0;
  // The EXIF orientation (1 to 8) the steps after decoding apply; 0 when the file gives none, or
  // when the decoder has already turned the picture (orientation_applied).
  uint8_t orientation = 0;
  bool orientation_applied = false;
  // Frames of an animation, pages of a document; 1 for a still picture. 0 when counting them
  // would cost more than the header (the format reads only its first).
  uint32_t frames = 1;
  ColourModel colour = ColourModel::kRgb;
  bool has_alpha = false;
  int bits_per_sample = 8;
  bool has_profile = false;  // an embedded ICC profile
  // The EXIF block from its TIFF header on, as the decoder hands it out; empty when none.
  std::vector<uint8_t> exif;

  // Whether the picture as seen, once turned upright by its orientation (when the load applies
  // it), has its sides the other way round from WIDTH x HEIGHT.
  bool sides_swapped(bool apply_orientation) const;
};

// Header readers, one per format that has one, named in the format's row. Each takes a non-empty
// file and throws as the format's decoder does for a file whose header is damaged or declares a
// picture past OPTIONS' limits; it reads nothing outside DATA and never decodes pixels.
PictureHeader read_jpeg_header(ByteView data, const LoadOptions& options);
PictureHeader read_png_header(ByteView data, const LoadOptions& options);
PictureHeader read_webp_header(ByteView data, const LoadOptions& options);
PictureHeader read_tiff_header(ByteView data, const LoadOptions& options);
PictureHeader read_gif_header(ByteView data, const LoadOptions& options);
PictureHeader read_jxl_header(ByteView data, const LoadOptions& options);
PictureHeader read_heif_header(ByteView data, const LoadOptions& options);
PictureHeader read_avif_header(ByteView data, const LoadOptions& options);

// The header of the file at PATH, chosen by its extension as a load chooses its decoder; nullopt
// when the file's format has no header reader (its picture is then known only by decoding it) or
// the file is empty. Throws what a load of the file would for a file that cannot be opened, an
// unknown extension or a damaged header.
std::optional<PictureHeader> read_file_header(const std::string& path, const LoadOptions& options);

}  // namespace velmora
