// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG XL output with libjxl: lossy at the distance the quality maps to (the mapping cjxl uses
// for its --quality, so the two mean the same), or lossless; effort 7, the library's default;
// on the calling thread (a run already encodes one file per worker). A picture with
// transparency in use keeps its alpha. The colour profile is the file's colour encoding (sRGB
// when the picture has none); EXIF and XMP go into the container's "Exif" and "xml " boxes;
// IPTC has no box and is left out.
#include <jxl/encode.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "picture/colour_profile.h"
#include "picture/encoders.h"
#include "picture/errors.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "jxl";
constexpr int kEffort = 7;
constexpr size_t kFirstBlock = size_t{64} << 10;

struct EncoderFree {
  void operator()(JxlEncoder* e) const noexcept { JxlEncoderDestroy(e); }
};

// The butteraugli distance of QUALITY: 0.1 at 100, rising by 0.09 a step down to 30, then
// faster, as cjxl maps its quality.
float distance_of(int quality) {
  if (quality >= 30) return 0.1f + float(100 - quality) * 0.09f;
  const float q = float(quality);
  return 53.0f / 3000.0f * q * q - 23.0f / 20.0f * q + 25.0f;
}

void check(JxlEncoder* encoder, JxlEncoderStatus status, const char* what) {
  if (status == JXL_ENC_SUCCESS) return;
  if (JxlEncoderGetError(encoder) == JXL_ENC_ERR_OOM) throw_out_of_memory(kFormat);
  throw EEncodeError(std::string(kFormat) + ": " + what);
}

// An "Exif" box starts with the offset of the TIFF header inside it: 0 here.
std::vector<uint8_t> exif_box(const std::vector<uint8_t>& exif) {
  try {
    std::vector<uint8_t> box(4 + exif.size(), 0);
    std::memcpy(box.data() + 4, exif.data(), exif.size());
    return box;
  } catch (const std::bad_alloc&) {
    throw_out_of_memory(kFormat);
  }
}

}  // namespace

std::vector<uint8_t> encode_jxl(const Raster& image, const EncodeSettings& settings) {
  check_encoder_input(image, OutputFormat::kJpegXl);
  std::unique_ptr<JxlEncoder, EncoderFree> owner(JxlEncoderCreate(nullptr));
  if (!owner) throw_out_of_memory(kFormat);
  JxlEncoder* enc = owner.get();
  const bool alpha = uses_alpha(image);
  // The samples as libjxl reads them: the raster's own rows, or a copy without the unused alpha.
  const uint8_t* samples = image.pixels.data();
  size_t samples_size = image.stride() * size_t(image.height);
  std::vector<uint8_t> rgb;
  if (image.format == PixelFormat::kRgba32 && !alpha) {
    try {
      rgb.resize(size_t(image.width) * size_t(image.height) * 3);
    } catch (const std::bad_alloc&) {
      throw_out_of_memory(kFormat);
    }
    const size_t n = size_t(image.width) * size_t(image.height);
    for (size_t i = 0; i < n; ++i) std::memcpy(&rgb[i * 3], samples + i * 4, 3);
    samples = rgb.data();
    samples_size = rgb.size();
  }

  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = uint32_t(image.width);
  info.ysize = uint32_t(image.height);
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  if (alpha) {
    info.alpha_bits = 8;
    info.num_extra_channels = 1;
  }
  // Lossless keeps the numbers as they are; lossy works in the format's own colour space.
  info.uses_original_profile = settings.lossless ? JXL_TRUE : JXL_FALSE;
  const PictureMetadata& m = image.metadata;
  const bool boxes = !m.exif.empty() || !m.xmp.empty();
  if (boxes) check(enc, JxlEncoderUseBoxes(enc), "boxes refused");
  check(enc, JxlEncoderSetBasicInfo(enc, &info), "the picture's description was refused");
  if (!m.icc_profile.empty()) {
    // libjxl takes any profile Little CMS parses, then ends the process (an internal check) when
    // it cannot convert from a lossy picture's one: only an RGB profile (its header's colour
    // space) that gives a conversion is handed over.
    const std::vector<uint8_t>& icc = m.icc_profile;
    if (icc.size() < 20 || std::memcmp(icc.data() + 16, "RGB ", 4) != 0 ||
        !SrgbTransform::create(icc, ColourSource::kRgb24, RenderingIntent::kPerceptual)) {
      throw EEncodeError(std::string(kFormat) + ": the colour profile is not one of RGB pixels");
    }
    check(enc, JxlEncoderSetICCProfile(enc, m.icc_profile.data(), m.icc_profile.size()),
          "the colour profile was refused");
  } else {
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    check(enc, JxlEncoderSetColorEncoding(enc, &srgb), "the colour encoding was refused");
  }
  if (!m.exif.empty()) {
    const std::vector<uint8_t> box = exif_box(m.exif);
    check(enc, JxlEncoderAddBox(enc, "Exif", box.data(), box.size(), JXL_FALSE), "EXIF refused");
  }
  if (!m.xmp.empty()) {
    check(enc, JxlEncoderAddBox(enc, "xml ", m.xmp.data(), m.xmp.size(), JXL_FALSE),
          "XMP refused");
  }
  if (boxes) JxlEncoderCloseBoxes(enc);

  JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(enc, nullptr);
  if (!frame) throw_out_of_memory(kFormat);
  check(enc, JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, kEffort),
        "effort refused");
  if (settings.lossless) {
    check(enc, JxlEncoderSetFrameLossless(frame, JXL_TRUE), "lossless refused");
  } else {
    check(enc, JxlEncoderSetFrameDistance(frame, distance_of(settings.quality)),
          "distance refused");
  }
  const JxlPixelFormat format{uint32_t(alpha ? 4 : 3), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  check(enc, JxlEncoderAddImageFrame(frame, &format, samples, samples_size),
        "the picture was refused");
  JxlEncoderCloseInput(enc);

  std::vector<uint8_t> out;
  try {
    out.resize(kFirstBlock);
    uint8_t* next = out.data();
    size_t available = out.size();
    JxlEncoderStatus status;
    while ((status = JxlEncoderProcessOutput(enc, &next, &available)) ==
           JXL_ENC_NEED_MORE_OUTPUT) {
      const size_t used = size_t(next - out.data());
      out.resize(out.size() * 2);
      next = out.data() + used;
      available = out.size() - used;
    }
    check(enc, status, "the encoder failed");
    out.resize(size_t(next - out.data()));
  } catch (const std::bad_alloc&) {
    throw_out_of_memory(kFormat);
  }
  return out;
}

}  // namespace velmora
