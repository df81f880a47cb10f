// SPDX-License-Identifier: GPL-3.0-or-later
// A PNG file's header: the signature and IHDR (the PNG standard, 11.2.2) give the size and the
// sample layout; the chunk list, walked without inflating anything, tells whether there is a
// profile (iCCP) or transparency (tRNS) and gives the EXIF block (eXIf), which may stand before
// or after the image data.
#include <zlib.h>

#include <cstring>

#include "picture/errors.h"
#include "picture/exif_orientation.h"
#include "picture/header.h"
#include "picture/load_budget.h"
#include "picture/png_chunks.h"
#include "picture/png_signature.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "png";
// The PNG standard's largest chunk length and side: 2^31 - 1.
constexpr uint32_t kMaxLength = 0x7fffffffu;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool crc_matches(const uint8_t* type_and_data, uint32_t length, const uint8_t* crc) {
  const uLong c = crc32(crc32(0L, Z_NULL, 0), type_and_data, uInt(length) + 4);
  return uint32_t(c) == be32(crc);
}

}  // namespace

PictureHeader read_png_header(ByteView data, const LoadOptions& options) {
  if (!starts_with_png_signature(data)) {
    throw_invalid(kFormat, "Not a PNG file");
  }
  // IHDR comes first: length 13, type, 13 bytes, CRC.
  if (data.size() < 8 + 8 + 13 + 4 || be32(data.data() + 8) != 13 ||
      std::memcmp(data.data() + 12, "IHDR", 4) != 0) {
    throw_invalid(kFormat, "IHDR: missing");
  }
  const uint8_t* ihdr = data.data() + 16;
  if (!crc_matches(data.data() + 12, 13, ihdr + 13)) throw_invalid(kFormat, "IHDR: CRC error");
  const uint32_t w = be32(ihdr);
  const uint32_t h = be32(ihdr + 4);
  const uint8_t depth = ihdr[8];
  const uint8_t colour_type = ihdr[9];
  if (w == 0 || h == 0 || w > kMaxLength || h > kMaxLength) throw_invalid(kFormat, "Invalid IHDR data");
  if (!png_depth_allowed(colour_type, depth) || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] > 1) {
    throw_invalid(kFormat, "Invalid IHDR data");
  }
  LoadBudget(options, kFormat).admit(w, h);

  PictureHeader header;
  header.width = int32_t(w);
  header.height = int32_t(h);
  header.bits_per_sample = depth;
  header.colour = colour_type == 3 ? ColourModel::kPalette
                  : (colour_type & 2) ? ColourModel::kRgb
                                      : ColourModel::kGray;
  header.has_alpha = (colour_type & 4) != 0;
  // The chunks after IHDR: lengths and types only, and the bytes of the few that are wanted.
  size_t pos = 8 + 8 + 13 + 4;
  while (data.size() - pos >= 12) {
    const uint32_t length = be32(data.data() + pos);
    if (length > kMaxLength || length > data.size() - pos - 12) break;
    const uint8_t* type = data.data() + pos + 4;
    const uint8_t* body = type + 4;
    if (std::memcmp(type, "IEND", 4) == 0) break;
    if (std::memcmp(type, "tRNS", 4) == 0) {
      header.has_alpha = true;
    } else if (std::memcmp(type, "iCCP", 4) == 0) {
      header.has_profile = true;
    } else if (std::memcmp(type, "eXIf", 4) == 0 && header.exif.empty() &&
               crc_matches(type, length, body + length)) {
      header.exif.assign(body, body + length);
    }
    pos += size_t(length) + 12;
  }
  header.orientation = exif_orientation(header.exif);
  return header;
}

}  // namespace velmora
