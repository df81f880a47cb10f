// SPDX-License-Identifier: GPL-3.0-or-later
// The JPEG application markers that carry what a photo says about itself: EXIF and XMP (APP1),
// the ICC profile (APP2, split into numbered chunks), IPTC inside Photoshop's resources (APP13).
// Reading happens in two steps around libjpeg's header read, writing in two steps around its
// compression start, so that nothing allocates while a libjpeg frame is on the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <vector>

#include <jpeglib.h>

#include "picture/raster.h"

namespace velmora {

// Asks libjpeg to keep the markers read_jpeg_metadata looks at. Call before jpeg_read_header,
// inside the frame that handles libjpeg's errors.
void keep_metadata_markers(j_decompress_ptr cinfo);

// The EXIF block, the XMP packet, the ICC profile and the IPTC records of the markers libjpeg
// kept, into METADATA. Call after jpeg_read_header has returned, outside libjpeg's frames. A
// damaged marker is passed over; a profile with missing or repeated chunks is left out.
void read_jpeg_metadata(j_decompress_ptr cinfo, PictureMetadata& metadata);

// The marker payloads an output carries, made ready before compression starts.
struct JpegMarkerPayloads {
  std::vector<uint8_t> exif;  // "Exif\0\0" and the EXIF block
  std::vector<uint8_t> xmp;   // the XMP identifier and the packet
  std::vector<uint8_t> iptc;  // "Photoshop 3.0\0" and the resource block
  const std::vector<uint8_t>* icc_profile = nullptr;
  bool empty() const {
    return exif.empty() && xmp.empty() && iptc.empty() && (!icc_profile || icc_profile->empty());
  }
};

// The payloads for METADATA; a block too large for one marker is left out. Throws EOutOfMemory,
// and EEncodeError for an ICC profile larger than 255 APP2 markers carry (about 16 MB).
JpegMarkerPayloads jpeg_marker_payloads(const PictureMetadata& metadata);

// Writes PAYLOADS right after the JFIF marker. Call after jpeg_start_compress, inside the frame
// that handles libjpeg's errors; allocates nothing.
void write_jpeg_markers(j_compress_ptr cinfo, const JpegMarkerPayloads& payloads);

}  // namespace velmora
