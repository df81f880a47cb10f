// ICO and CUR files: a 6-byte header, a directory of 16-byte entries, and for each entry either
// a PNG file or a device-independent bitmap (dib.h) whose stored height counts its colour rows
// and its AND mask rows together.
#include <algorithm>
#include <cstring>
#include <string>

#include "picture/byte_reader.h"
#include "picture/checked.h"
#include "picture/decoders.h"
#include "picture/dib.h"

namespace velmora {
namespace {

constexpr uint16_t kTypeIcon = 1;
constexpr uint16_t kTypeCursor = 2;
constexpr size_t kDirectoryEntryBytes = 16;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool is_png(ByteView entry) {
  return entry.size() >= sizeof kPngSignature &&
         std::memcmp(entry.data(), kPngSignature, sizeof kPngSignature) == 0;
}

// Bits per pixel of a PNG entry for the choice of the current image: bit depth x channels,
// read from the header chunk (which the PNG standard, 11.2.2, puts first). 0 when it is missing.
int png_bits_per_pixel(ByteView entry) {
  constexpr size_t kBitDepth = 24, kColourType = 25;
  if (entry.size() <= kColourType) return 0;
  int channels = 0;
  switch (entry[kColourType]) {
    case 0: channels = 1; break;  // grey
    case 2: channels = 3; break;  // RGB
    case 3: channels = 1; break;  // palette
    case 4: channels = 2; break;  // grey and alpha
    case 6: channels = 4; break;  // RGBA
    default: return 0;
  }
  return entry[kBitDepth] * channels;
}

Raster decode_bitmap_entry(ByteView entry, size_t max_bytes) {
  ByteReader r(entry, "ico");
  DibHeader h = read_dib_header(r);
  if (h.compression != DibCompression::kRgb && h.compression != DibCompression::kBitfields &&
      h.compression != DibCompression::kAlphaBitfields) {
    // A compressed colour part gives no way to find the AND mask after it.
    r.fail("compressed bitmap entry");
  }
  h.height /= 2;  // the stored height counts the colour rows and the mask rows
  if (h.height == 0) r.fail("entry of height 0");

  Palette palette;
  if (h.indexed()) {
    palette = read_dib_palette(r, h, h.palette_entries());
  } else {
    // A table of colours the pixels never use may stand before them.
    r.skip(checked_size_mul(h.palette_entries(), h.palette_entry_size(), "ico"));
  }
  const size_t colour_bytes = checked_size_mul(dib_row_bytes(h.width, h.bits_per_pixel, "ico"),
                                               size_t(h.height), "ico");
  ByteView rest = entry.subspan(r.pos());
  ByteView colour = rest.first(std::min(colour_bytes, rest.size()));
  Raster img = decode_dib_pixels(colour, h, palette, max_bytes, "ico");

  ByteView mask = rest.subspan(colour.size());
  // A 32-bit entry carries its transparency in its alpha; its mask is kept but not in use.
  if (h.bits_per_pixel != 32 || !mask.empty()) read_and_mask(img, mask, h.top_down);
  img.transparency.masked = h.bits_per_pixel != 32;
  return img;
}

}  // namespace

// Leniencies: an entry whose size runs past the end of the file is read up to the end; every
// entry whose data starts with the PNG signature is read as PNG, whatever its directory says
// about its size; entries may overlap. All the entries together may take at most
// `options.max_raster_bytes`, so a directory of many entries that point at one huge bitmap
// fails instead of exhausting memory.
IconSet decode_ico(ByteView data, const LoadOptions& options) {
  ByteReader r(data, "ico");
  if (r.u16le() != 0) r.fail("reserved header field is not 0");
  const uint16_t type = r.u16le();
  if (type != kTypeIcon && type != kTypeCursor) {
    r.fail("type " + std::to_string(type) + " is neither icon nor cursor");
  }
  const uint16_t count = r.u16le();
  if (r.remaining() / kDirectoryEntryBytes < count) r.fail("directory past the end of the file");

  IconSet set;
  set.reserve(count);
  size_t used = 0;
  for (uint16_t i = 0; i < count; ++i) {
    r.skip(4);  // width, height, colour count, reserved: the entry's own header says better
    const uint16_t planes_or_hotspot_x = r.u16le();
    const uint16_t bit_count_or_hotspot_y = r.u16le();
    const uint32_t size = r.u32le();
    const uint32_t offset = r.u32le();
    if (offset >= data.size()) {
      r.fail("entry " + std::to_string(i) + " data past the end of the file");
    }
    ByteView entry = data.subspan(offset, std::min<size_t>(size, data.size() - offset));

    LoadOptions entry_options = options;
    entry_options.max_raster_bytes = options.max_raster_bytes - used;
    IconEntry e;
    if (is_png(entry)) {
      e.raster = decode_png(entry, entry_options);
      if (int bits = png_bits_per_pixel(entry)) e.raster.bits_per_pixel = bits;
    } else {
      e.raster = decode_bitmap_entry(entry, entry_options.max_raster_bytes);
    }
    if (type == kTypeCursor) {
      e.hotspot_x = planes_or_hotspot_x;
      e.hotspot_y = bit_count_or_hotspot_y;
    }
    used += e.raster.pixels.size() + e.raster.mask.size();
    if (used > options.max_raster_bytes) throw EOutOfMemory("ico: pictures too large");
    set.push_back(std::move(e));
  }
  return set;
}

}  // namespace velmora
