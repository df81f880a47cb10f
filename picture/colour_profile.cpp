#include "picture/colour_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <optional>
#include <vector>

#include "picture/errors.h"

namespace velmora {
namespace {

// An RGB raster read as gray: its first byte, the other two (and alpha) skipped.
constexpr cmsUInt32Number kGrayOfRgb = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) |
                                       EXTRA_SH(2);
constexpr cmsUInt32Number kGrayOfRgba = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) |
                                        EXTRA_SH(3);

// The Little CMS layout of SOURCE for a profile of colour space SPACE, or 0 when they do not fit.
cmsUInt32Number input_format(ColourSource source, cmsColorSpaceSignature space) {
  switch (source) {
    case ColourSource::kRgb24:
      if (space == cmsSigRgbData) return TYPE_RGB_8;
      if (space == cmsSigGrayData) return kGrayOfRgb;
      return 0;
    case ColourSource::kRgba32:
      if (space == cmsSigRgbData) return TYPE_RGBA_8;
      if (space == cmsSigGrayData) return kGrayOfRgba;
      return 0;
    case ColourSource::kCmyk32:
      return space == cmsSigCmykData ? TYPE_CMYK_8 : 0;
    case ColourSource::kInvertedCmyk32:
      return space == cmsSigCmykData ? TYPE_CMYK_8_REV : 0;
  }
  return 0;
}

cmsUInt32Number lcms_intent(RenderingIntent intent) {
  return intent == RenderingIntent::kRelativeColorimetric ? INTENT_RELATIVE_COLORIMETRIC
                                                          : INTENT_PERCEPTUAL;
}

// Closes a profile when it leaves scope.
struct ProfileHandle {
  cmsHPROFILE h;
  ~ProfileHandle() {
    if (h) cmsCloseProfile(h);
  }
};

void convert_through_a_row(const SrgbTransform& transform, Raster& img);

// The fast path for the profiles of most photos (Adobe RGB, Display P3): a matrix-shaper RGB
// profile without tables. Between two such profiles Little CMS computes, for every intent, the
// profile's tone curve of each channel, one 3 x 3 matrix to sRGB's linear channels, and sRGB's
// inverse tone curve; here the same steps run as two tables and a matrix, several times faster
// than its general machinery. The tests hold it to within 1 level of Little CMS.
class MatrixShaper {
 public:
  // Linear sRGB in this many steps from 0 to 1: about a fifth of an 8-bit level at the darkest,
  // where the sRGB curve is steepest.
  static constexpr int kEncodeSteps = 1 << 14;
  // Curves and matrix entries beyond this come from a damaged profile; bounding them keeps every
  // sum of products finite, so that the conversion to an index is defined.
  static constexpr double kLargest = 1e6;

  static std::optional<MatrixShaper> make(cmsHPROFILE in, cmsHPROFILE srgb,
                                          cmsUInt32Number intent) {
    if (cmsGetColorSpace(in) != cmsSigRgbData || !cmsIsMatrixShaper(in) ||
        cmsIsCLUT(in, intent, LCMS_USED_AS_INPUT)) {
      return std::nullopt;
    }
    double to_xyz[9], srgb_to_xyz[9], from_xyz[9];
    if (!colorants(in, to_xyz) || !colorants(srgb, srgb_to_xyz) ||
        !invert(srgb_to_xyz, from_xyz)) {
      return std::nullopt;
    }
    const cmsTagSignature trc[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    MatrixShaper m;
    for (int c = 0; c < 3; ++c) {
      auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(in, trc[c]));
      if (!curve) return std::nullopt;
      for (int v = 0; v < 256; ++v) {
        const float l = cmsEvalToneCurveFloat(curve, float(v) / 255);
        if (!(std::abs(l) <= kLargest)) return std::nullopt;  // not a number, or absurd
        m.linear_[c][size_t(v)] = l;
      }
    }
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += from_xyz[r * 3 + k] * to_xyz[k * 3 + c];
        if (!(std::abs(sum) <= kLargest)) return std::nullopt;
        m.matrix_[size_t(r * 3 + c)] = float(sum);
      }
    }
    // sRGB's three curves are one; its inverse gives the encoded value of each linear step.
    auto* srgb_curve = static_cast<cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
    cmsToneCurve* encode = srgb_curve ? cmsReverseToneCurve(srgb_curve) : nullptr;
    if (!encode) return std::nullopt;
    for (int i = 0; i <= kEncodeSteps; ++i) {
      const float e = cmsEvalToneCurveFloat(encode, float(i) / kEncodeSteps);
      m.encode_[size_t(i)] = uint8_t(std::clamp(e, 0.0f, 1.0f) * 255 + 0.5f);
    }
    cmsFreeToneCurve(encode);
    return m;
  }

  // COUNT pixels of CHANNELS bytes (3 or 4: alpha untouched), in place.
  void convert(uint8_t* p, size_t count, int channels) const {
    const float* m = matrix_.data();
    // Held to 0 to 1 by min and max, and indexed through a 32-bit integer: both compile to
    // single instructions where a clamp and a conversion to size_t would branch.
    auto encoded = [this](float v) {
      v = std::min(std::max(v, 0.0f), 1.0f);
      return encode_[uint32_t(int32_t(v * kEncodeSteps + 0.5f))];
    };
    for (size_t i = 0; i < count; ++i, p += channels) {
      const float r = linear_[0][p[0]], g = linear_[1][p[1]], b = linear_[2][p[2]];
      p[0] = encoded(m[0] * r + m[1] * g + m[2] * b);
      p[1] = encoded(m[3] * r + m[4] * g + m[5] * b);
      p[2] = encoded(m[6] * r + m[7] * g + m[8] * b);
    }
  }

 private:
  // The columns of the RGB to XYZ matrix: the red, green and blue colorants.
  static bool colorants(cmsHPROFILE h, double (&m)[9]) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                     cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
      auto* xyz = static_cast<cmsCIEXYZ*>(cmsReadTag(h, tags[c]));
      if (!xyz) return false;
      m[0 * 3 + c] = xyz->X;
      m[1 * 3 + c] = xyz->Y;
      m[2 * 3 + c] = xyz->Z;
    }
    return true;
  }

  static bool invert(const double (&a)[9], double (&out)[9]) {
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    if (std::abs(det) < 1e-12) return false;
    out[0] = (a[4] * a[8] - a[5] * a[7]) / det;
    out[1] = (a[2] * a[7] - a[1] * a[8]) / det;
    out[2] = (a[1] * a[5] - a[2] * a[4]) / det;
    out[3] = (a[5] * a[6] - a[3] * a[8]) / det;
    out[4] = (a[0] * a[8] - a[2] * a[6]) / det;
    out[5] = (a[2] * a[3] - a[0] * a[5]) / det;
    out[6] = (a[3] * a[7] - a[4] * a[6]) / det;
    out[7] = (a[1] * a[6] - a[0] * a[7]) / det;
    out[8] = (a[0] * a[4] - a[1] * a[3]) / det;
    return true;
  }

  std::array<std::array<float, 256>, 3> linear_{};
  std::array<float, 9> matrix_{};
  std::array<uint8_t, kEncodeSteps + 1> encode_{};
};

// The matrix-shaper path for IMG's profile, or none when the profile is not one.
std::optional<MatrixShaper> matrix_shaper_for(const std::vector<uint8_t>& profile,
                                              RenderingIntent intent) {
  if (profile.size() > UINT32_MAX) return std::nullopt;
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  if (!context) throw EOutOfMemory();
  std::optional<MatrixShaper> result;
  {
    ProfileHandle in{cmsOpenProfileFromMemTHR(context, profile.data(),
                                              cmsUInt32Number(profile.size()))};
    ProfileHandle srgb{in.h ? cmsCreate_sRGBProfileTHR(context) : nullptr};
    if (in.h && srgb.h) result = MatrixShaper::make(in.h, srgb.h, lcms_intent(intent));
  }
  cmsDeleteContext(context);
  return result;
}


}  // namespace

std::unique_ptr<SrgbTransform> SrgbTransform::create(ByteView profile, ColourSource source,
                                                     RenderingIntent intent) {
  if (profile.empty() || profile.size() > UINT32_MAX) return nullptr;
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  if (!context) throw EOutOfMemory();
  cmsHTRANSFORM transform = nullptr;
  bool in_place = false;
  {
    ProfileHandle in{cmsOpenProfileFromMemTHR(context, profile.data(),
                                              cmsUInt32Number(profile.size()))};
    ProfileHandle out{in.h ? cmsCreate_sRGBProfileTHR(context) : nullptr};
    const cmsUInt32Number format = in.h ? input_format(source, cmsGetColorSpace(in.h)) : 0;
    if (in.h && out.h && format != 0) {
      // RGBA to RGBA with the alpha copied when the source has RGB channels; a gray source's
      // skipped bytes are no alpha, so it gives RGB. No one-pixel cache: it would make the
      // transform unsafe to share between threads, and photos seldom repeat a pixel.
      const bool copy_alpha = format == TYPE_RGBA_8;
      transform = cmsCreateTransformTHR(context, in.h, format, out.h,
                                        copy_alpha ? TYPE_RGBA_8 : TYPE_RGB_8, lcms_intent(intent),
                                        cmsFLAGS_NOCACHE | (copy_alpha ? cmsFLAGS_COPY_ALPHA : 0));
      in_place = format == TYPE_RGB_8 || copy_alpha;
    }
  }
  if (!transform) {
    cmsDeleteContext(context);
    return nullptr;
  }
  std::unique_ptr<SrgbTransform> result(new (std::nothrow)
                                            SrgbTransform(context, transform, source, in_place));
  if (!result) {
    cmsDeleteTransform(transform);
    cmsDeleteContext(context);
    throw EOutOfMemory();
  }
  return result;
}

SrgbTransform::~SrgbTransform() {
  cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
  cmsDeleteContext(static_cast<cmsContext>(context_));
}

void SrgbTransform::convert(const uint8_t* src, uint8_t* dst, size_t count) const {
  // Little CMS counts pixels in 32 bits.
  constexpr size_t kStep = size_t{1} << 30;
  while (count > 0) {
    const size_t n = count < kStep ? count : kStep;
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), src, dst, cmsUInt32Number(n));
    const size_t in_bytes = source_ == ColourSource::kRgb24 ? 3 : 4;
    src += n * in_bytes;
    dst += n * size_t(output_bytes());
    count -= n;
  }
}

namespace {

bool convert_raster(Raster& img, RenderingIntent intent, bool fast_path) {
  if (img.metadata.icc_profile.empty() || img.empty()) return false;
  const std::vector<uint8_t>& profile = img.metadata.icc_profile;
  if (fast_path) {
    if (std::optional<MatrixShaper> m = matrix_shaper_for(profile, intent)) {
      m->convert(img.pixels.data(), size_t(img.width) * size_t(img.height), img.channels());
      img.metadata.icc_profile.clear();
      img.metadata.icc_profile.shrink_to_fit();
      return true;
    }
  }
  const ColourSource source =
      img.format == PixelFormat::kRgba32 ? ColourSource::kRgba32 : ColourSource::kRgb24;
  std::unique_ptr<SrgbTransform> transform =
      SrgbTransform::create(ByteView(profile.data(), profile.size()), source, intent);
  if (!transform) return false;
  if (transform->in_place()) {
    // The raster's rows lie one after the other without padding.
    transform->convert(img.pixels.data(), img.pixels.data(),
                       size_t(img.width) * size_t(img.height));
  } else {
    convert_through_a_row(*transform, img);
  }
  img.metadata.icc_profile.clear();
  img.metadata.icc_profile.shrink_to_fit();
  return true;
}

// A gray profile: row by row through a row of RGB, so that alpha stays where it is.
void convert_through_a_row(const SrgbTransform& transform, Raster& img) {
  std::vector<uint8_t> converted;
  try {
    converted.resize(size_t(img.width) * 3);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  const int channels = img.channels();
  for (int32_t y = 0; y < img.height; ++y) {
    uint8_t* row = img.row(y);
    transform.convert(row, converted.data(), size_t(img.width));
    const uint8_t* c = converted.data();
    for (int32_t x = 0; x < img.width; ++x, row += channels, c += 3) {
      row[0] = c[0];
      row[1] = c[1];
      row[2] = c[2];
    }
  }
}

}  // namespace

bool convert_to_srgb(Raster& img, RenderingIntent intent) {
  return convert_raster(img, intent, true);
}

bool convert_to_srgb_with_little_cms(Raster& img, RenderingIntent intent) {
  return convert_raster(img, intent, false);
}

}  // namespace velmora
