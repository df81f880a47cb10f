// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/colour_profile.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <vector>

#include "picture/colour_kernel.h"
#include "picture/colour_shaper.h"
#include "picture/cpu_features.h"
#include "picture/errors.h"

namespace velmora {
namespace {

// An RGB raster read as gray: its first byte, the other two (and alpha) skipped.
constexpr cmsUInt32Number kGrayOfRgb = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) |
                                       EXTRA_SH(2);
constexpr cmsUInt32Number kGrayOfRgba = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) |
                                        EXTRA_SH(3);

// The Little CMS layout of SOURCE for a profile of colour space SPACE, or 0 when they do not fit.
// SPACE is the header's number as it is: a forged profile may hold one that names no colour
// space, which an enum of Little CMS's may not hold.
cmsUInt32Number input_format(ColourSource source, cmsUInt32Number space) {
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

// Least squares: the polynomial c[0] + c[1] u + ... + c[TERMS - 1] u^(TERMS - 1) nearest to the N
// points (U[i], Y[i]), U within [-2, 2]; of fewer terms when fewer than TERMS points fix it (then
// through them), the higher coefficients 0. False when the points do not fix one.
template <int kTerms>
bool fit_polynomial(const double* u, const double* y, int n, double (&c)[kTerms]) {
  const int terms = std::min(n, kTerms);
  double a[kTerms][kTerms + 1] = {};
  for (int i = 0; i < n; ++i) {
    double powers[2 * kTerms] = {1};
    for (int k = 1; k < 2 * kTerms; ++k) powers[k] = powers[k - 1] * u[i];
    for (int r = 0; r < terms; ++r) {
      for (int k = 0; k < terms; ++k) a[r][k] += powers[r + k];
      a[r][kTerms] += powers[r] * y[i];
    }
  }
  for (int col = 0; col < terms; ++col) {  // Gaussian elimination with partial pivoting
    int pivot = col;
    for (int r = col + 1; r < terms; ++r) {
      if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
    }
    if (!(std::abs(a[pivot][col]) > 1e-300)) return false;
    std::swap(a[col], a[pivot]);
    for (int r = 0; r < terms; ++r) {
      if (r == col) continue;
      const double f = a[r][col] / a[col][col];
      for (int k = col; k <= kTerms; ++k) a[r][k] -= f * a[col][k];
    }
  }
  for (int k = 0; k < kTerms; ++k) c[k] = k < terms ? a[k][kTerms] / a[k][k] : 0;
  return true;
}

// Stores the cubic C of the variable u = t / SPAN as piece S of OUT (a cubic of t); false when a
// coefficient is not a finite float.
bool store_piece(const double (&c)[4], double span, int s, float (&out)[4][colour::kPieces]) {
  double scale = 1;
  for (int k = 0; k < 4; ++k, scale *= span) {
    const double v = c[k] / scale;
    if (!(std::abs(v) < 1e30)) return false;
    out[k][s] = float(v);
  }
  return true;
}

// The fast path for the profiles of most photos (Adobe RGB, Display P3): a matrix-shaper RGB
// profile without tables. Between two such profiles Little CMS computes, for every intent, the
// profile's tone curve of each channel, one 3 x 3 matrix to sRGB's linear channels, and sRGB's
// inverse tone curve; here the same steps run as arithmetic in a kernel of the processor's
// instruction set (colour_kernel.h): cubic pieces fitted to each channel's curve, the matrix, and
// a polynomial for sRGB's encoding, three times faster than its general machinery. A profile
// whose curves the pieces cannot follow closely takes the general path. The tests hold the
// result to within 1 level of Little CMS.
class MatrixShaper {
 public:
  // Curves and matrix entries beyond this come from a damaged profile; bounding them keeps every
  // sum of products finite.
  static constexpr double kLargest = 1e6;
  // How far the pieces may stray from the curves they follow, in 8-bit sRGB levels: a linear
  // value by as much as moves its own level by a fiftieth (the darkest pieces, of one to four
  // codes, follow their codes exactly); an encoded value by a tenth of a level, against the half
  // level that rounding allows.
  static constexpr double kCurveLevels = 0.02;
  static constexpr double kEncodeTolerance = 0.1;
  // sRGB's encoding is a straight line below this linear value (IEC 61966-2-1), a power above.
  static constexpr float kSrgbStraightBelow = 0.0031308f;

  // The sRGB levels one unit of linear light is worth at V: the slope of sRGB's encoding.
  static double levels_per_unit(double v) {
    if (v < kSrgbStraightBelow) return 255 * 12.92;
    return 255 * 1.055 / 2.4 * std::pow(v, -7.0 / 12);
  }

  static std::optional<colour::ShaperPlan> make(cmsHPROFILE in, cmsHPROFILE srgb,
                                                cmsUInt32Number intent) {
    if (cmsUInt32Number(cmsGetColorSpace(in)) != cmsSigRgbData || !cmsIsMatrixShaper(in) ||
        cmsIsCLUT(in, intent, LCMS_USED_AS_INPUT)) {
      return std::nullopt;
    }
    double to_xyz[9], srgb_to_xyz[9], from_xyz[9];
    if (!colorants(in, to_xyz) || !colorants(srgb, srgb_to_xyz) ||
        !invert(srgb_to_xyz, from_xyz)) {
      return std::nullopt;
    }
    colour::ShaperPlan plan{};
    const cmsTagSignature trc[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
      auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(in, trc[c]));
      if (!curve || !fit_curve(curve, c, plan)) return std::nullopt;
    }
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += from_xyz[r * 3 + k] * to_xyz[k * 3 + c];
        if (!(std::abs(sum) <= kLargest)) return std::nullopt;
        plan.matrix[r * 3 + c] = float(sum);
      }
    }
    // sRGB's three curves are one; its inverse gives the encoded value of each linear one.
    auto* srgb_curve = static_cast<cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
    cmsToneCurve* encode = srgb_curve ? cmsReverseToneCurve(srgb_curve) : nullptr;
    if (!encode) return std::nullopt;
    const bool fitted = fit_encoding(encode, plan);
    cmsFreeToneCurve(encode);
    if (!fitted) return std::nullopt;
    return plan;
  }

 private:
  // Piece s of source channel C's curve follows its values at the codes of that piece: 0 and 1
  // for piece 0, 2^s up to 2^(s + 1) - 1 for the others; t is the code less 2^s.
  static bool fit_curve(const cmsToneCurve* curve, int c, colour::ShaperPlan& plan) {
    for (int s = 0; s < colour::kPieces; ++s) {
      const int first = s == 0 ? 0 : 1 << s;
      const int n = s == 0 ? 2 : 1 << s;
      const int base = 1 << s;
      const double span = std::max(n - 1, 1);
      double u[128], y[128];
      for (int i = 0; i < n; ++i) {
        const float v = cmsEvalToneCurveFloat(curve, float(first + i) / 255);
        if (!(std::abs(v) <= kLargest)) return false;  // not a number, or absurd
        u[i] = (first + i - base) / span;
        y[i] = v;
      }
      double k[4];
      if (!fit_polynomial(u, y, n, k) || !store_piece(k, span, s, plan.curve[c])) return false;
      for (int i = 0; i < n; ++i) {
        const double got = colour::plain_linear(plan, c, uint8_t(first + i));
        if (!(std::abs(got - y[i]) * levels_per_unit(std::abs(y[i])) <= kCurveLevels)) return false;
      }
    }
    return true;
  }

  // The 8-bit level of a linear value, plus one half, by sRGB's inverse curve ENCODE.
  static double level_of(const cmsToneCurve* encode, float x) {
    return std::clamp(double(cmsEvalToneCurveFloat(encode, x)), 0.0, 1.0) * 255 + 0.5;
  }

  // sRGB's encoding, 1.055 x^(1 / 2.4) - 0.055 above the straight segment (IEC 61966-2-1): with
  // x = m * 2^e, the power is m^(1 / 2.4) (one polynomial for every binade) times 2^(e / 2.4)
  // (the binade's scale). Checked against Little CMS's own inverse of its sRGB curve, ENCODE.
  static bool fit_encoding(const cmsToneCurve* encode, colour::ShaperPlan& plan) {
    constexpr int kSamples = 1024;
    double u[kSamples + 1], y[kSamples + 1];
    for (int i = 0; i <= kSamples; ++i) {
      u[i] = 1 + double(i) / kSamples;
      y[i] = std::pow(u[i], 1 / 2.4);
    }
    double c[colour::kEncodeTerms];
    if (!fit_polynomial(u, y, kSamples + 1, c)) return false;
    for (int j = 0; j < colour::kEncodeTerms; ++j) plan.encode_power[j] = float(c[j]);
    for (int k = 0; k < colour::kEncodeBinades; ++k) {
      plan.encode_scale[k] = float(255 * 1.055 * std::pow(2.0, (k - colour::kEncodeBias) / 2.4));
    }
    plan.encode_offset = float(0.5 - 255 * 0.055);
    plan.encode_linear_below = kSrgbStraightBelow;
    plan.encode_slope = float(255 * 12.92);
    plan.encode_intercept = 0.5f;
    // Every binade from the straight segment up, and the straight segment, at many points (each
    // point an evaluation of Little CMS's curve: these few thousand cost about a millisecond).
    constexpr int kChecks = 1 << 12;
    for (int i = 0; i <= kChecks; ++i) {
      const float x = float(i) / float(kChecks) * 0.9999999f;
      const float dark = x * 0.0078125f;  // the darkest binades, finer
      for (float v : {x, dark}) {
        if (!(std::abs(colour::plain_level(plan, v) - level_of(encode, v)) <= kEncodeTolerance)) {
          return false;
        }
      }
    }
    return true;
  }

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
};

}  // namespace

namespace colour {

std::span<const Kernel* const> runnable_kernels() {
#ifdef VELMORA_KERNELS_X86
  static const KernelTable<Kernel> table(kPlainKernel, &kAvx2Kernel);
#else
  static const KernelTable<Kernel> table(kPlainKernel, nullptr);
#endif
  return table.kernels();
}

std::optional<ShaperPlan> plan_for_profile(ByteView profile, RenderingIntent intent) {
  if (profile.empty() || profile.size() > UINT32_MAX) return std::nullopt;
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  if (!context) throw EOutOfMemory();
  std::optional<ShaperPlan> result;
  {
    ProfileHandle in{cmsOpenProfileFromMemTHR(context, profile.data(),
                                              cmsUInt32Number(profile.size()))};
    ProfileHandle srgb{in.h ? cmsCreate_sRGBProfileTHR(context) : nullptr};
    if (in.h && srgb.h) result = MatrixShaper::make(in.h, srgb.h, lcms_intent(intent));
  }
  cmsDeleteContext(context);
  return result;
}

}  // namespace colour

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
    const cmsUInt32Number format =
        in.h ? input_format(source, cmsUInt32Number(cmsGetColorSpace(in.h))) : 0;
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

std::unique_ptr<SrgbConverter> SrgbConverter::create(ByteView profile, RenderingIntent intent,
                                                     int channels) {
  if (channels != 3 && channels != 4) return nullptr;
  std::unique_ptr<colour::ShaperPlan> plan;
  std::unique_ptr<SrgbTransform> general;
  if (std::optional<colour::ShaperPlan> p = colour::plan_for_profile(profile, intent)) {
    plan.reset(new (std::nothrow) colour::ShaperPlan(*p));
    if (!plan) throw EOutOfMemory();
  } else {
    general = SrgbTransform::create(
        profile, channels == 4 ? ColourSource::kRgba32 : ColourSource::kRgb24, intent);
    if (!general || !general->in_place()) return nullptr;
  }
  std::unique_ptr<SrgbConverter> result(new (std::nothrow) SrgbConverter());
  if (!result) throw EOutOfMemory();
  result->plan_ = std::move(plan);
  result->general_ = std::move(general);
  result->channels_ = channels;
  return result;
}

SrgbConverter::SrgbConverter() = default;
SrgbConverter::~SrgbConverter() = default;

void SrgbConverter::convert(uint8_t* pixels, size_t count) const noexcept {
  if (plan_) {
    colour::fastest_kernel().convert(*plan_, pixels, count, channels_);
  } else {
    general_->convert(pixels, pixels, count);
  }
}

namespace {

bool convert_raster(Raster& img, RenderingIntent intent, bool fast_path) {
  if (img.metadata.icc_profile.empty() || img.empty()) return false;
  const std::vector<uint8_t>& profile = img.metadata.icc_profile;
  const ByteView bytes(profile.data(), profile.size());
  // The raster's rows lie one after the other without padding.
  const size_t count = size_t(img.width) * size_t(img.height);
  const int channels = img.channels();
  // A matrix-shaper profile by arithmetic; any other through Little CMS, its transform made once.
  std::optional<colour::ShaperPlan> plan;
  if (fast_path && (channels == 3 || channels == 4)) plan = colour::plan_for_profile(bytes, intent);
  if (plan) {
    colour::fastest_kernel().convert(*plan, img.pixels.data(), count, channels);
  } else {
    const ColourSource source =
        img.format == PixelFormat::kRgba32 ? ColourSource::kRgba32 : ColourSource::kRgb24;
    std::unique_ptr<SrgbTransform> transform = SrgbTransform::create(bytes, source, intent);
    if (!transform) return false;
    if (transform->in_place()) {
      transform->convert(img.pixels.data(), img.pixels.data(), count);
    } else {
      convert_through_a_row(*transform, img);
    }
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
