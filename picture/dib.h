// SPDX-License-Identifier: GPL-3.0-or-later
// Device-independent bitmaps: the header, palette and pixel rows shared by BMP files and by the
// bitmap entries of ICO and CUR files. Everything here reads through a ByteReader or a ByteView
// and treats the bytes as hostile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/byte_reader.h"
#include "picture/raster.h"

namespace velmora {

// The compression field of an info header.
enum class DibCompression : uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitfields = 3,
  kJpeg = 4,
  kPng = 5,
  kAlphaBitfields = 6,
  // OS/2 bitmaps give 3 and 4 meanings of their own; here they take values that no header
  // stores, so that each compression has one name.
  kHuffman1D = 0x10003,  // 1 bit a pixel, the modified Huffman code of ITU-T T.4
  kRle24 = 0x10004,      // 24 bits a pixel, runs of blue, green, red
};

// The colour space field of a version 4 or 5 header: the profile is in the file, or named by a
// path (which is never opened).
constexpr uint32_t kDibProfileEmbedded = 0x4d424544;  // 'MBED'
constexpr uint32_t kDibProfileLinked = 0x4c494e4b;    // 'LINK'


struct DibHeader {
  uint32_t header_size = 0;  // 12 (core), 16 or 64 (the OS/2 variants), 40, 52, 56, 108 or 124
  int32_t width = 0;         // > 0
  int32_t height = 0;        // rows as stored (> 0); an ICO entry halves it before decoding
  bool top_down = false;     // the file gave a negative height: first stored row is the top one
  // 1, 2, 4, 8, 16, 24, 32 or 64; anything (0 as a rule) for embedded JPEG and PNG data.
  uint16_t bits_per_pixel = 0;
  DibCompression compression = DibCompression::kRgb;
  uint32_t image_size = 0;  // bytes of the pixel data; 0 is allowed for uncompressed files
  uint32_t colors_used = 0;
  // Channel masks of a bit-field file (16 or 32 bits a pixel); for the others the defaults of
  // the depth (5-5-5 for 16 bits). alpha_mask 0: the file declares no alpha field.
  uint32_t red_mask = 0;
  uint32_t green_mask = 0;
  uint32_t blue_mask = 0;
  uint32_t alpha_mask = 0;
  // Version 4 and 5 headers: the colour space, and where the profile lies (its offset counted
  // from the start of this header) and how long it is.
  uint32_t color_space = 0;
  uint32_t profile_offset = 0;
  uint32_t profile_size = 0;

  bool core() const { return header_size == 12; }
  bool embedded_image() const {
    return compression == DibCompression::kJpeg || compression == DibCompression::kPng;
  }
  bool indexed() const { return !embedded_image() && bits_per_pixel <= 8; }
  // Bytes of one palette entry: 3 (blue, green, red) in a core file, else 4.
  size_t palette_entry_size() const { return core() ? 3 : 4; }
  // Entries the header says the palette holds: for indexed depths `colors_used` (at most
  // 2^bits, 0 meaning 2^bits); for the others `colors_used`, a table the pixels never use.
  size_t palette_entries() const;
};

// Reads the header at R's position and, after a 40-byte header of a bit-field file, the masks
// that follow it; R is then at the palette. Fails (EInvalidGraphic, "FORMAT: ...") on an unknown
// header size, a width of 0 or less, a height of 0, an unsupported depth or compression, a
// compression that does not fit the depth, and masks that are not contiguous runs of bits.
// Embedded JPEG and PNG data pass (whatever the depth): decode_dib_pixels does not take them.
DibHeader read_dib_header(ByteReader& r);

// Colours of a palette, red, green, blue.
using Palette = std::vector<std::array<uint8_t, 3>>;

// Reads COUNT palette entries at R's position; fails if the data ends first.
Palette read_dib_palette(ByteReader& r, const DibHeader& h, size_t count);

// Bytes of one stored row of an uncompressed bitmap: padded to 4 bytes.
size_t dib_row_bytes(int32_t width, int bits_per_pixel, const char* format);

// Decodes the pixel area PIXELS (uncompressed, bit fields, RLE8, RLE4, RLE24 or Huffman 1D) into
// a new image of h.width x h.height, rows top first: kRgba32 for 32 bits a pixel (alpha as
// stored, or scaled from the alpha mask; 255, opaque, when a bit-field file declares none) and for 64 bits
// (linear light brought to sRGB, 8 bits a channel), kRgb24 for the other depths; bits_per_pixel
// is the declared depth. What the data does not cover stays black: missing rows or pixels of a
// cut-off file, pixels a run-length file never sets, the rest of a Huffman file after a code it
// does not know, and indices past the end of the palette. Throws EOutOfMemory past MAX_BYTES,
// and EInvalidGraphic ("FORMAT: unsupported compression") for embedded JPEG or PNG data.
Raster decode_dib_pixels(ByteView pixels, const DibHeader& h, const Palette& palette,
                        size_t max_bytes, const char* format);

// Fills IMG's mask from the 1-bit AND mask BITS (rows padded to 4 bytes, stored in the same
// order as the colour rows): a set bit marks a transparent pixel. Rows or bits that BITS does
// not hold stay opaque. Allocates the mask; throws EOutOfMemory.
void read_and_mask(Raster& img, ByteView bits, bool top_down);

}  // namespace velmora
