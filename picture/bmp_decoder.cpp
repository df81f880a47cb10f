// SPDX-License-Identifier: GPL-3.0-or-later
// BMP files: the 14-byte file header, then a device-independent bitmap (dib.h) whose pixels
// start at the offset the file header gives.
#include <algorithm>
#include <new>

#include "picture/byte_reader.h"
#include "picture/decoders.h"
#include "picture/dib.h"
#include "picture/errors.h"
#include "picture/load_budget.h"

namespace velmora {
namespace {

constexpr size_t kFileHeaderSize = 14;

// The colour profile a version 5 header embeds, or none: a linked profile is a path on the
// machine that wrote the file, never opened; a profile that does not lie inside the file counts
// as none.
std::vector<uint8_t> embedded_profile(ByteView data, const DibHeader& h) {
  if (h.header_size < 124 || h.color_space != kDibProfileEmbedded || h.profile_size == 0) {
    return {};
  }
  const size_t start = kFileHeaderSize + size_t(h.profile_offset);
  if (start > data.size() || h.profile_size > data.size() - start) return {};
  try {
    return std::vector<uint8_t>(data.begin() + start, data.begin() + start + h.profile_size);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

// Pixel data that is itself a JPEG or PNG file, decoded by that format's decoder with the same
// options and limits. It ends where the header's image size says, or with the file. The embedded
// picture's own size and layout win over the header's.
Raster decode_embedded(ByteView pixels, const DibHeader& h, const LoadOptions& options) {
  if (h.image_size != 0 && h.image_size < pixels.size()) pixels = pixels.first(h.image_size);
  return h.compression == DibCompression::kJpeg ? decode_jpeg(pixels, options)
                                                : decode_png(pixels, options);
}

}  // namespace

// Leniencies, each for files that are common in the wild:
// - the file size field of the header is ignored (writers often get it wrong);
// - a palette that runs past the start of the pixel data is read whole when the file holds it
//   (the pixel offset of some writers points into it), else cut short where the pixel data
//   starts; indices past its end are black;
// - a pixel area that ends early (a cut-off file) leaves the rows and pixels it lacks black.
Raster decode_bmp(ByteView data, const LoadOptions& options) {
  ByteReader r(data, "bmp");
  if (r.u8() != 'B' || r.u8() != 'M') r.fail("not a BMP file");
  r.skip(8);  // file size, reserved
  const uint32_t pixel_offset = r.u32le();
  const DibHeader h = read_dib_header(r);
  const size_t palette_start = r.pos();
  if (pixel_offset < palette_start) r.fail("pixel data offset inside the header");
  if (pixel_offset > data.size()) r.fail("pixel data offset past the end of the file");

  std::vector<uint8_t> profile = embedded_profile(data, h);
  Raster img;
  if (h.embedded_image()) {
    img = decode_embedded(data.subspan(pixel_offset), h, options);
  } else {
    LoadBudget budget(options, "bmp");
    budget.admit(uint64_t(h.width), uint64_t(h.height));
    size_t entries = 0;
    if (h.indexed()) {
      entries = h.palette_entries();
      // The palette declared, where the file holds it; else as much as lies before the pixels.
      if (entries > (data.size() - palette_start) / h.palette_entry_size()) {
        entries = std::min(entries, (pixel_offset - palette_start) / h.palette_entry_size());
      }
    }
    const Palette palette = read_dib_palette(r, h, entries);
    img = decode_dib_pixels(data.subspan(pixel_offset), h, palette, budget.bytes_left(), "bmp");
  }
  if (!profile.empty()) img.metadata.icc_profile = std::move(profile);
  return img;
}

}  // namespace velmora
