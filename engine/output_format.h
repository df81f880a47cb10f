// SPDX-License-Identifier: GPL-3.0-or-later
// What the output files are: the format with its encoder's settings, and a target file size for
// the lossy formats; and the encode step of one file, which gives the bytes of its output. The
// default is the program's own output: a baseline JPEG at quality 75.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "picture/graphic.h"
#include "picture/image_holder.h"
#include "picture/output_formats.h"

namespace velmora::engine {

constexpr int kMinQuality = 1;
constexpr int kMaxQuality = 100;
constexpr int kDefaultQuality = 75;

// The largest target file size a user can ask for: far past any picture file.
constexpr uint64_t kMaxTargetBytes = uint64_t{1} << 40;

struct OutputSettings {
  EncodeSettings encode;  // the format and its settings; quality kMinQuality to kMaxQuality
  // The largest file wanted, in bytes, for the formats whose quality decides the size (see
  // quality_applies); 0 for none. The quality is then the highest one that fits.
  uint64_t max_bytes = 0;
  // The quality chosen per picture (the tool's --quality auto): the lowest whose output stays
  // within this perceptual distance of the picture, the distance being 1 - its structural
  // similarity (picture/similarity.h); 0 for none, when the quality is the one given.
  double max_distance = 0;
};

// The distance --quality auto allows unless told otherwise: a similarity of 0.97, which photos
// keep at quality 90 and most lose at the default quality 75 (0.03 to 0.06 from their source).
constexpr double kDefaultQualityDistance = 0.03;

// The quality applies per picture, chosen by the distance (max_distance set, the format lossy).
bool seeks_distance(const OutputSettings& settings);

// Whether the output keeps transparency instead of putting it on the background.
bool keeps_alpha(const OutputSettings& settings);

// The target size applies to these settings (a target is set and the format is lossy).
bool seeks_file_size(const OutputSettings& settings);

// A size in bytes as a person writes it: "300000", "300k" or "300kB" (thousands), "2M" or "2MB"
// (millions), at least 1 and at most kMaxTargetBytes. False for anything else.
bool parse_byte_count(std::string_view text, uint64_t* bytes);

// The output of one file, encoded.
struct EncodedOutput {
  std::vector<uint8_t> bytes;
  // The output picture: in its JPEG form for JPEG (as the window's batch always left it), else
  // the stretched bitmap.
  std::unique_ptr<TGraphic> picture;
  int quality = 0;  // the quality it was encoded at (the target size may have lowered it)
  // With a distance sought: the distance the output is at from the picture.
  double distance = 0;
  // With a target size: whether the file fits, and if not, what to tell the user
  // ("412345 bytes at quality 1, more than the 300000 asked").
  bool fits = true;
  std::string note;
};

// Encodes OUT's picture (the stretched one, 24-bit or, for a format that keeps transparency,
// 32-bit with straight alpha) with METADATA in the format SETTINGS ask for, then takes the
// picture out of OUT. Throws what the encoder throws (EJpegError, EEncodeError, EOutOfMemory);
// OUT's picture is then of no further use (the job empties it).
EncodedOutput encode_output(TImage& out, PictureMetadata metadata, const OutputSettings& settings);

}  // namespace velmora::engine
