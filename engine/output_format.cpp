// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/output_format.h"

#include <charconv>
#include <utility>

#include "engine/file_size_target.h"
#include "picture/formats.h"
#include "picture/similarity.h"

namespace velmora::engine {

bool keeps_alpha(const OutputSettings& settings) {
  // Read from the output format's row: whether the format written can hold transparency, which
  // decides whether the stretch keeps alpha.
  return output_format(settings.encode.format).keeps_alpha;
}

bool seeks_file_size(const OutputSettings& settings) {
  // A target size counts only when it is positive and quality_applies says the encoding has a
  // quality to search; otherwise the file is encoded once.
  return settings.max_bytes > 0 && quality_applies(settings.encode);
}

bool seeks_distance(const OutputSettings& settings) {
  // Like seeks_file_size, for the largest distance from the reference picture.
  return settings.max_distance > 0 && quality_applies(settings.encode);
}

namespace {

// The lowest quality whose file, decoded again, stays within MAX_DISTANCE of REFERENCE, assuming
// the distance shrinks as the quality grows: a halving search over 1 to 100 (seven encodings),
// and quality 100 when none is near enough. Sets QUALITY and DISTANCE to those of the result.
std::vector<uint8_t> fit_distance(const Raster& reference, OutputFormat format, double max_distance,
                                  const std::function<std::vector<uint8_t>(int quality)>& encode_at,
                                  int* quality, double* distance) {
  // Each trial file is read back with the picture layer's reader for the output's class, using
  // default load options, and its distance is one minus its structural similarity to REFERENCE.
  const PictureFormat& reader = format_of(output_format(format).graphic_class);
  LoadOptions options;
  auto distance_of = [&](const std::vector<uint8_t>& bytes) {
    const std::unique_ptr<TGraphic> decoded = reader.read(ByteView(bytes), options);
    return 1.0 - structural_similarity(reference, decoded->raster());
  };
  std::vector<uint8_t> best;
  int lo = kMinQuality, hi = kMaxQuality;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    std::vector<uint8_t> bytes = encode_at(mid);
    const double d = distance_of(bytes);
    // A quality within the limit is kept and the search moves lower; over 1 to 100 it tries 50,
    // then 25 if 50 was near enough, else 75, so the last kept is the lowest found.
    if (d <= max_distance) {
      best = std::move(bytes);
      *quality = mid;
      *distance = d;
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  // When no quality was near enough, quality 100 is encoded once more and its distance is
  // reported, though it is over the limit.
  if (best.empty()) {
    best = encode_at(kMaxQuality);
    *quality = kMaxQuality;
    *distance = distance_of(best);
  }
  return best;
}

}  // namespace

bool parse_byte_count(std::string_view text, uint64_t* bytes) {
  uint64_t unit = 1;
  std::string_view digits = text;
  struct Suffix {
    std::string_view text;
    uint64_t unit;
  } constexpr kSuffixes[] = {{"kB", 1000}, {"k", 1000}, {"KB", 1000}, {"K", 1000},
                             {"MB", 1000000}, {"M", 1000000}};
  // Suffixes are decimal, and one is removed only when digits remain before it, so "300k" gives
  // 300000 while "k" alone, "500B" and "1.5M" are refused.
  for (const Suffix& s : kSuffixes) {
    if (digits.size() > s.text.size() && digits.ends_with(s.text)) {
      digits.remove_suffix(s.text.size());
      unit = s.unit;
      break;
    }
  }
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  // Zero is refused; comparing against the limit divided by the unit keeps value times unit from
  // overflowing, and BYTES is left as it was on every refusal.
  if (value == 0 || value > kMaxTargetBytes / unit) return false;
  *bytes = value * unit;
  return true;
}

EncodedOutput encode_output(TImage& out, PictureMetadata metadata, const OutputSettings& settings) {
  EncodedOutput result;
  const EncodeSettings& encode = settings.encode;
  std::function<std::vector<uint8_t>(int)> encode_at;
  TJpegImage* jpeg = nullptr;
  // The JPEG trials change the quality of the picture's own JPEG settings, so that object ends
  // holding whichever quality was tried last until the end of this function sets it again.
  if (encode.format == OutputFormat::kJpeg) {
    // The JPEG form, as the window's batch always wrote it: the same object afterwards.
    jpeg = &out.picture().jpeg();
    jpeg->settings = jpeg_settings(encode);
    jpeg->raster().metadata = std::move(metadata);
    encode_at = [jpeg](int quality) {
      jpeg->settings.quality = quality;
      return jpeg->encode();
    };
  } else {
    Raster& raster = out.picture().bitmap().raster();
    raster.metadata = std::move(metadata);
    // Other formats copy the settings into the lambda and change only the copy's quality for each
    // trial.
    encode_at = [&raster, encode](int quality) {
      EncodeSettings at = encode;
      at.quality = quality;
      return encode_picture(raster, at);
    };
  }
  int quality = encode.quality;
  // The distance search runs first, against the raster that is encoded, and its quality becomes
  // the size search's starting point.
  if (seeks_distance(settings)) {
    const Raster& reference = jpeg ? jpeg->raster() : out.picture().graphic()->raster();
    result.bytes = fit_distance(reference, encode.format, settings.max_distance, encode_at,
                                &quality, &result.distance);
    result.quality = quality;
  }
  if (seeks_file_size(settings)) {
    // The size search starts at the quality the distance chose, whose file is already made.
    std::function<std::vector<uint8_t>(int)> size_at = encode_at;
    if (!result.bytes.empty()) {
      // The file already made at the chosen quality is handed over once by moving it; the
      // moved-from vector is then empty, so asking for that quality again encodes it anew.
      size_at = [&encode_at, &result, quality](int q) {
        return q == quality && !result.bytes.empty() ? std::move(result.bytes) : encode_at(q);
      };
    }
    SizedFile sized = fit_file_size(quality, settings.max_bytes, size_at);
    result.bytes = std::move(sized.bytes);
    result.quality = sized.quality;
    result.fits = sized.reached;
    if (!sized.reached) {
      result.note = std::to_string(result.bytes.size()) + " bytes at quality " +
                    std::to_string(sized.quality) + ", more than the " +
                    std::to_string(settings.max_bytes) + " asked";
    }
  } else if (!seeks_distance(settings)) {
    result.bytes = encode_at(encode.quality);
    result.quality = encode.quality;
  }
  if (jpeg) jpeg->settings.quality = result.quality;
  // The encoded picture leaves OUT here, for the caller to keep with the bytes.
  result.picture = out.picture().release_graphic();
  return result;
}

}  // namespace velmora::engine
