// SPDX-License-Identifier: GPL-3.0-or-later
// What a file says about itself, as a hostile file gives it: the input is an EXIF block, an XMP
// packet and IPTC records at once. The directory walker reads it (orientation, the date taken,
// whether its values fit), then libexiv2 rewrites it for an output under the policy the first
// byte chooses.
#include <cstddef>
#include <cstdint>

#include "picture/errors.h"
#include "picture/exif_orientation.h"
#include "picture/metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  if (size == 0) return 0;
  const ByteView block(data + 1, size - 1);
  (void)exif_orientation(block);
  const bool fits = exif_values_fit(block);
  const std::string_view text = exif_text(block, 0x010F);
  if (!text.empty() && (text.data() < reinterpret_cast<const char*>(block.data()) ||
                        text.data() + text.size() > reinterpret_cast<const char*>(block.data()) +
                                                        block.size())) {
    __builtin_trap();  // a value outside the block
  }
  try {
    (void)exif_date_taken(block);
    PictureMetadata source;
    source.exif.assign(block.begin(), block.end());
    source.xmp.assign(block.begin(), block.end());
    source.iptc = iptc_from_photoshop_resources(block);
    const MetadataPolicy policy = data[0] % 2 ? MetadataPolicy::kAll : MetadataPolicy::kNoLocation;
    const PictureMetadata out = metadata_for_output(source, policy, 10, 20);
    if (!fits && !out.exif.empty()) __builtin_trap();  // a forged block went to the library
  } catch (const EOutOfMemory&) {
  }
  return 0;
}
