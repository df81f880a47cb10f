// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/exif_orientation.h"

namespace velmora {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

struct TiffReader {
  ByteView data;
  bool big_endian;
  // False when [pos, pos + n) is not inside DATA.
  bool has(size_t pos, size_t n) const { return pos <= data.size() && n <= data.size() - pos; }
  uint16_t u16(size_t pos) const {
    return big_endian ? uint16_t(data[pos] << 8 | data[pos + 1])
                      : uint16_t(data[pos] | data[pos + 1] << 8);
  }
  uint32_t u32(size_t pos) const {
    return big_endian ? uint32_t(u16(pos)) << 16 | u16(pos + 2)
                      : uint32_t(u16(pos + 2)) << 16 | u16(pos);
  }
};

}  // namespace

uint8_t exif_orientation(ByteView exif) {
  if (exif.size() < 8) return 0;
  TiffReader r{exif, exif[0] == 'M'};
  if (!((exif[0] == 'I' && exif[1] == 'I') || (exif[0] == 'M' && exif[1] == 'M'))) return 0;
  if (r.u16(2) != 42) return 0;
  const size_t ifd = r.u32(4);
  if (!r.has(ifd, 2)) return 0;
  const size_t count = r.u16(ifd);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + i * 12;
    if (!r.has(entry, 12)) return 0;
    if (r.u16(entry) != kOrientationTag) continue;
    if (r.u16(entry + 2) != kShortType || r.u32(entry + 4) != 1) return 0;
    const uint16_t value = r.u16(entry + 8);  // a single short sits at the start of the field
    return value >= 1 && value <= 8 ? uint8_t(value) : 0;
  }
  return 0;
}

ByteView exif_after_offset_prefix(ByteView data) {
  if (data.size() < 4) return {};
  const size_t offset = size_t(data[0]) << 24 | size_t(data[1]) << 16 | size_t(data[2]) << 8 |
                        size_t(data[3]);
  if (offset > data.size() - 4) return {};
  return data.subspan(4 + offset);
}

}  // namespace velmora
