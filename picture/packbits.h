// SPDX-License-Identifier: GPL-3.0-or-later
// The run-length scheme of Apple icon resources, used for each colour plane of the 24-bit and
// ARGB elements.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/byte_reader.h"

namespace velmora {

// Unpacks one plane of COUNT samples from READER into OUT[0], OUT[STEP], OUT[2 * STEP], ... A
// control byte c below 0x80 is followed by c + 1 literal bytes; from 0x80 up, the next byte is
// repeated c - 125 times (3 to 130). A run or literal that would go past the end of the plane,
// and data that ends before the plane is full, fail the decode (the reader's format names it).
// OUT must hold (COUNT - 1) * STEP + 1 bytes.
void unpack_icns_plane(ByteReader& reader, uint8_t* out, size_t count, size_t step);

}  // namespace velmora
