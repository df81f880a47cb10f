// SPDX-License-Identifier: GPL-3.0-or-later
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
#include "picture/load_budget.h"
#include "picture/png_signature.h"

namespace velmora {
namespace {

constexpr uint16_t kTypeIcon = 1;
constexpr uint16_t kTypeCursor = 2;
constexpr size_t kDirectoryEntryBytes = 16;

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

// The side of the largest icon the format can describe: its directory stores sides in one byte,
// 0 meaning 256. A larger picture in an entry is no icon but a forged file.
constexpr int32_t kMaxIconSide = 256;

[[noreturn]] void fail_too_large(uint16_t index) {
  throw_invalid("ico", "entry " + std::to_string(index) + " larger than 256 x 256 pixels");
}

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The sides a PNG entry's header chunk declares, checked before the entry is decoded.
void check_png_entry_size(ByteView entry, uint16_t index) {
  constexpr size_t kWidth = 16, kHeight = 20;
  if (entry.size() < kHeight + 4) return;  // the PNG decoder reports the damage
  if (be32(entry.data() + kWidth) > uint32_t(kMaxIconSide) ||
      be32(entry.data() + kHeight) > uint32_t(kMaxIconSide)) {
    fail_too_large(index);
  }
}

Raster decode_bitmap_entry(ByteView entry, uint16_t index, LoadBudget& budget) {
  ByteReader r(entry, "ico");
  DibHeader h = read_dib_header(r);
  if (h.compression != DibCompression::kRgb && h.compression != DibCompression::kBitfields &&
      h.compression != DibCompression::kAlphaBitfields) {
    // A compressed colour part gives no way to find the AND mask after it.
    r.fail("compressed bitmap entry");
  }
  h.height /= 2;  // the stored height counts the colour rows and the mask rows
  if (h.height == 0) r.fail("entry of height 0");
  if (h.width > kMaxIconSide || h.height > kMaxIconSide) fail_too_large(index);
  budget.admit(uint64_t(h.width), uint64_t(h.height));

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
  Raster img = decode_dib_pixels(colour, h, palette, budget.bytes_left(), "ico");
  budget.spend(img.pixels.size());

  ByteView mask = rest.subspan(colour.size());
  // A 32-bit entry carries its transparency in its alpha; its mask is kept but not in use.
  if (h.bits_per_pixel != 32 || !mask.empty()) {
    budget.spend(size_t(img.width) * size_t(img.height));
    read_and_mask(img, mask, h.top_down);
  }
  img.transparency.masked = h.bits_per_pixel != 32;
  return img;
}

}  // namespace

// Leniencies: every entry whose data starts with the PNG signature is read as PNG, whatever its
// directory says about its sides; entries may overlap. An entry whose data runs past the end of
// the file fails the load (all images are decoded, so a cut one would show as a damaged icon).
// All the entries together spend one budget (LoadBudget), so a directory of many entries that
// point at one large picture fails instead of exhausting memory.
IconSet decode_ico(ByteView data, const LoadOptions& options) {
  ByteReader r(data, "ico");
  if (r.u16le() != 0) r.fail("reserved header field is not 0");
  const uint16_t type = r.u16le();
  if (type != kTypeIcon && type != kTypeCursor) {
    r.fail("type " + std::to_string(type) + " is neither icon nor cursor");
  }
  const uint16_t count = r.u16le();
  if (r.remaining() / kDirectoryEntryBytes < count) r.fail("directory past the end of the file");

  LoadBudget budget(options, "ico");
  IconSet set;
  set.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    r.skip(4);  // width, height, colour count, reserved: the entry's own header says better
    const uint16_t planes_or_hotspot_x = r.u16le();
    const uint16_t bit_count_or_hotspot_y = r.u16le();
    const uint32_t size = r.u32le();
    const uint32_t offset = r.u32le();
    if (offset >= data.size() || size > data.size() - offset) {
      r.fail("entry " + std::to_string(i) + " data past the end of the file");
    }
    ByteView entry = data.subspan(offset, size);

    IconEntry e;
    if (starts_with_png_signature(entry)) {
      check_png_entry_size(entry, i);
      e.raster = decode_png(entry, budget.nested(options, uint64_t(kMaxIconSide) * kMaxIconSide));
      budget.charge(e.raster);
      if (int bits = png_bits_per_pixel(entry)) e.raster.bits_per_pixel = bits;
    } else {
      e.raster = decode_bitmap_entry(entry, i, budget);
    }
    if (type == kTypeCursor) {
      e.hotspot_x = planes_or_hotspot_x;
      e.hotspot_y = bit_count_or_hotspot_y;
    }
    set.push_back(std::move(e));
  }
  return set;
}

}  // namespace velmora
