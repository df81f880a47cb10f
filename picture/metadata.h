// SPDX-License-Identifier: GPL-3.0-or-later
// What a file says about itself (EXIF, XMP, IPTC), read and rewritten through libexiv2: the
// orientation a decoder's EXIF block gives, and the blocks an output carries under the user's
// choice, made true for the new file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "picture/raster.h"

namespace velmora {

// Which of the source's metadata an output keeps.
enum class MetadataPolicy : uint8_t {
  kNone,        // nothing: the output says nothing about where it came from
  kNoLocation,  // EXIF, XMP and IPTC, less GPS and every other location field
  kAll,         // EXIF, XMP and IPTC as they were (made true for the new file)
};

// "none", "nolocation", "all"; false for any other text.
bool parse_metadata_policy(std::string_view text, MetadataPolicy* policy);
const char* metadata_policy_name(MetadataPolicy policy);

// Fills METADATA.orientation from its EXIF block (picture/exif_orientation.h) when the decoder
// left it at 0.
void read_orientation(PictureMetadata& metadata);

// The metadata of an output of WIDTH x HEIGHT made from a picture that carried SOURCE, under
// POLICY. Kept EXIF says orientation 1 and the new width and height and loses its embedded
// thumbnail (a stale small picture of the old content); kept XMP says the same where it says it
// at all; with kNoLocation, GPS and the location fields of EXIF, XMP and IPTC are removed. A block
// that cannot be read or written is left out rather than copied unchecked. The colour profile
// is not this function's: the result's icc_profile is empty. An EXIF block whose values do not
// fit it (exif_values_fit) and an XMP packet of more than a megabyte or 4,000 properties are left
// out unread. Never throws for bad data;
// EOutOfMemory when memory runs out.
PictureMetadata metadata_for_output(const PictureMetadata& source, MetadataPolicy policy,
                                    int32_t width, int32_t height);

// The day a photo was taken, "YYYY-MM-DD", from its EXIF block (DateTimeOriginal, else
// DateTimeDigitized, else DateTime), read from its directories without libexiv2; empty when the
// block has none that reads as a date. Never throws but for EOutOfMemory.
std::string exif_date_taken(ByteView exif);

// The IPTC-IIM records inside a Photoshop resource block (a JPEG's APP13 after its "Photoshop
// 3.0" identifier); empty when there are none or the block cannot be read. Never throws but for
// EOutOfMemory.
std::vector<uint8_t> iptc_from_photoshop_resources(ByteView resources);
// A Photoshop resource block holding just the IPTC-IIM records IIM; empty for empty records.
std::vector<uint8_t> photoshop_resources_for_iptc(ByteView iim);

}  // namespace velmora
