// SPDX-License-Identifier: GPL-3.0-or-later
// The image data of a PNG file decoded without libpng's row-by-row inflate: the IDAT chunks are
// walked and checked here (lengths, CRCs, an IEND straight after them), their zlib stream is
// inflated whole by libdeflate, and the row filters, the interlace passes and the conversion to
// 8-bit RGB or RGBA are undone here, giving the same pixels libpng's transformations give in
// png_decoder.cpp (palettes expanded, gray spread to R = G = B, 16-bit samples keeping their high
// byte, tRNS as alpha, no gamma).
//
// The path takes only files it can decode whole within the load's budget and that hold nothing it
// would have to judge differently from libpng: anything else (a damaged chunk or stream, a chunk
// after the image data, a bad filter type, a stream too large for the budget) makes it give up
// without a result, and the file is then decoded by libpng as it stands, with libpng's verdict.
#pragma once

#include <cstdint>

#include "picture/graphic.h"
#include "picture/raster.h"

namespace velmora {

// What the chunks before the image data say, as libpng read them.
struct PngImageHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 8;
  int color_type = 2;
  bool interlaced = false;
  // Colour type 3: the palette, RGB triples.
  const uint8_t* palette = nullptr;
  int palette_entries = 0;
  // The tRNS chunk: alpha per palette entry, or the transparent sample values.
  bool has_trns = false;
  const uint8_t* trns_alpha = nullptr;
  int trns_entries = 0;
  uint16_t trns_gray = 0;
  uint16_t trns_red = 0;
  uint16_t trns_green = 0;
  uint16_t trns_blue = 0;
};

// Whether the PNG standard allows bit depth DEPTH for colour type COLOR_TYPE (its Table 11.1);
// false for any other colour type.
bool png_depth_allowed(int color_type, int depth);

// Decodes the image data of FILE, whose first IDAT chunk starts at IDAT_START, into OUT (a
// raster from a budget of OPTIONS, in FORMAT's name). True when done; false when the file is left
// to libpng (OUT then empty). Throws only as the budget does for a picture past the limits, and
// ELoadStopped once OPTIONS' stop is set.
bool decode_png_image_data(ByteView file, size_t idat_start, const PngImageHeader& header,
                           const LoadOptions& options, const char* format, Raster& out);

}  // namespace velmora
