// SPDX-License-Identifier: GPL-3.0-or-later
// Colour conversion to sRGB by an ICC profile, with Little CMS. The steps after decoding use it
// for a picture whose file embeds a profile (the picture's numbers mean colours in that profile's
// space, and every viewer and writer downstream takes them as sRGB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "picture/raster.h"

namespace velmora {

// How the source pixels handed to SrgbTransform lie in memory.
enum class ColourSource : uint8_t {
  kRgb24,           // R, G, B
  kRgba32,          // R, G, B, A: alpha is copied, not converted
  kCmyk32,          // C, M, Y, K, 255 full ink
  kInvertedCmyk32,  // C, M, Y, K, 0 full ink (as Adobe's JPEG writers store it)
};

// A conversion from one profile's space to sRGB, 8 bits a channel. Made once per picture and
// used row by row; it holds its own Little CMS context, so conversions on several threads share
// nothing.
class SrgbTransform {
 public:
  // The conversion from PROFILE to sRGB for pixels laid out as SOURCE. An RGB profile takes RGB
  // sources; a gray profile takes RGB sources whose first channel is the gray (decoders give gray
  // pixels as equal R, G and B); a CMYK profile takes CMYK sources. nullptr when Little CMS
  // cannot parse the profile, when its colour space does not fit SOURCE, or when it gives no
  // conversion to sRGB. Throws EOutOfMemory.
  static std::unique_ptr<SrgbTransform> create(ByteView profile, ColourSource source,
                                               RenderingIntent intent);
  ~SrgbTransform();
  SrgbTransform(const SrgbTransform&) = delete;
  SrgbTransform& operator=(const SrgbTransform&) = delete;

  ColourSource source() const { return source_; }
  // Bytes of one converted pixel: R, G, B, and A (copied) for a kRgba32 source with an RGB
  // profile.
  int output_bytes() const { return in_place_ && source_ == ColourSource::kRgba32 ? 4 : 3; }
  // Whether SRC and DST of convert may be the same buffer: a pixel is read before it is written,
  // and source and result are of one size.
  bool in_place() const { return in_place_; }
  // Converts COUNT pixels at SRC to DST (output_bytes() a pixel). Several threads may convert
  // with one transform at once.
  void convert(const uint8_t* src, uint8_t* dst, size_t count) const;

 private:
  SrgbTransform(void* context, void* transform, ColourSource source, bool in_place)
      : context_(context), transform_(transform), source_(source), in_place_(in_place) {}
  void* context_;
  void* transform_;
  ColourSource source_;
  bool in_place_;
};

namespace colour {
struct ShaperPlan;
}

// A conversion to sRGB of pixels in place, the one convert_to_srgb makes and the one a decoder
// that hands rows makes to convert each strip while it is still in the cache: the two give the
// same bytes, since each pixel is converted on its own. Matrix-shaper RGB profiles (those of most
// photos) take a fast path of their own; other RGB profiles Little CMS's general transform.
class SrgbConverter {
 public:
  // For pixels of CHANNELS bytes (3: R, G, B; 4: R, G, B and alpha, which stays as it is) in
  // PROFILE's space. nullptr when CHANNELS is neither, when PROFILE is not an RGB profile that
  // Little CMS can use, or when it gives no conversion to sRGB. Throws EOutOfMemory.
  static std::unique_ptr<SrgbConverter> create(ByteView profile, RenderingIntent intent,
                                               int channels);
  ~SrgbConverter();
  SrgbConverter(const SrgbConverter&) = delete;
  SrgbConverter& operator=(const SrgbConverter&) = delete;

  // Converts COUNT pixels at PIXELS in place. Several threads may convert with one converter at
  // once.
  void convert(uint8_t* pixels, size_t count) const noexcept;

 private:
  SrgbConverter();
  std::unique_ptr<colour::ShaperPlan> plan_;  // the fast path, or
  std::unique_ptr<SrgbTransform> general_;    // Little CMS, converting in place
  int channels_ = 3;
};

// Converts IMG to sRGB in place by img.metadata.icc_profile with INTENT, alpha and mask
// untouched, and drops the profile from the metadata. Returns whether it converted: an image
// without a profile, or with one that SrgbTransform::create refuses, is left exactly as it was,
// profile included. Throws EOutOfMemory.
// It converts through SrgbConverter, or, for a gray profile, Little CMS row by row.
bool convert_to_srgb(Raster& img, RenderingIntent intent);

// The same through Little CMS's general transform for every profile: the slow, obviously correct
// path that the tests hold the fast one to.
bool convert_to_srgb_with_little_cms(Raster& img, RenderingIntent intent);

}  // namespace velmora
