#include "picture/colour_profile.h"

#include <lcms2.h>

#include <new>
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

}  // namespace

std::unique_ptr<SrgbTransform> SrgbTransform::create(ByteView profile, ColourSource source,
                                                     RenderingIntent intent) {
  if (profile.empty() || profile.size() > UINT32_MAX) return nullptr;
  cmsContext context = cmsCreateContext(nullptr, nullptr);
  if (!context) throw EOutOfMemory();
  cmsHTRANSFORM transform = nullptr;
  {
    ProfileHandle in{cmsOpenProfileFromMemTHR(context, profile.data(),
                                              cmsUInt32Number(profile.size()))};
    ProfileHandle out{in.h ? cmsCreate_sRGBProfileTHR(context) : nullptr};
    const cmsUInt32Number format = in.h ? input_format(source, cmsGetColorSpace(in.h)) : 0;
    if (in.h && out.h && format != 0) {
      transform = cmsCreateTransformTHR(context, in.h, format, out.h, TYPE_RGB_8,
                                        lcms_intent(intent), 0);
    }
  }
  if (!transform) {
    cmsDeleteContext(context);
    return nullptr;
  }
  std::unique_ptr<SrgbTransform> result(new (std::nothrow)
                                            SrgbTransform(context, transform, source));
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
    dst += n * 3;
    count -= n;
  }
}

bool convert_to_srgb(Raster& img, RenderingIntent intent) {
  if (img.metadata.icc_profile.empty() || img.empty()) return false;
  const ColourSource source =
      img.format == PixelFormat::kRgba32 ? ColourSource::kRgba32 : ColourSource::kRgb24;
  const std::vector<uint8_t>& profile = img.metadata.icc_profile;
  std::unique_ptr<SrgbTransform> transform =
      SrgbTransform::create(ByteView(profile.data(), profile.size()), source, intent);
  if (!transform) return false;
  // Row by row through a row of RGB: the source's alpha stays where it is.
  std::vector<uint8_t> converted;
  try {
    converted.resize(size_t(img.width) * 3);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  const int channels = img.channels();
  for (int32_t y = 0; y < img.height; ++y) {
    uint8_t* row = img.row(y);
    transform->convert(row, converted.data(), size_t(img.width));
    const uint8_t* c = converted.data();
    for (int32_t x = 0; x < img.width; ++x, row += channels, c += 3) {
      row[0] = c[0];
      row[1] = c[1];
      row[2] = c[2];
    }
  }
  img.metadata.icc_profile.clear();
  img.metadata.icc_profile.shrink_to_fit();
  return true;
}

}  // namespace velmora
