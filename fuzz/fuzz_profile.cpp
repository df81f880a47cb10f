// SPDX-License-Identifier: GPL-3.0-or-later
// A colour profile kept into an output, as a hostile file gives it: the input is the profile of a
// small picture encoded as JPEG XL (lossy, where libjxl converts from the profile) and as JPEG.
// An encoder may refuse it; ending the process (libjxl's internal checks) is a finding.
#include <cstddef>
#include <cstdint>

#include "picture/encoders.h"
#include "picture/errors.h"
#include "picture/jpeg_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  if (size == 0) return 0;
  Raster image = Raster::allocate(8, 8, PixelFormat::kRgb24, 1 << 20);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels.data()[i] = uint8_t(i * 37);
  image.metadata.icc_profile.assign(data, data + size);
  try {
    (void)encode_jxl(image, EncodeSettings{});
  } catch (const Exception&) {
  }
  try {
    (void)encode_jpeg(image, JpegSettings{});
  } catch (const Exception&) {
  }
  return 0;
}
