// SPDX-License-Identifier: GPL-3.0-or-later
// AVIF output with libheif and its AV1 encoder (libaom), the library that already reads HEIF and
// AVIF here: one image at the chosen quality and speed, colour as 4:2:0 YCbCr (the encoder's
// default) with sRGB's colour description, or the picture's own profile when it carries one. A
// picture with transparency in use keeps its alpha as a second AV1 image. EXIF and XMP go in as
// the file's metadata items; IPTC has no item in the format and is left out.
#include <libheif/heif.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "picture/encoders.h"
#include "picture/errors.h"
#include "picture/heif_handles.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "avif";

// The colour description of sRGB pixels (ITU-T H.273): BT.709 primaries, the sRGB transfer, the
// BT.601 matrix that AVIF readers expect by default, full range.
constexpr uint16_t kPrimariesBt709 = 1;
constexpr uint16_t kTransferSrgb = 13;
constexpr uint16_t kMatrixBt601 = 6;

void check(const heif_error& e, const char* what) {
  if (e.code == heif_error_Ok) return;
  if (e.code == heif_error_Memory_allocation_error) throw_out_of_memory(kFormat);
  throw EEncodeError(std::string(kFormat) + ": " + what + " (" + (e.message ? e.message : "") + ")");
}

// libheif hands the whole file to the writer at once; nothing may be thrown through it.
struct Output {
  std::vector<uint8_t> bytes;
  bool out_of_memory = false;
};

extern "C" heif_error write_to_memory(heif_context*, const void* data, size_t size, void* user) {
  auto* out = static_cast<Output*>(user);
  try {
    const auto* p = static_cast<const uint8_t*>(data);
    out->bytes.assign(p, p + size);
  } catch (const std::bad_alloc&) {
    out->out_of_memory = true;
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
  }
  return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

int int_size(size_t size) {
  if (size > size_t(std::numeric_limits<int>::max())) throw_out_of_memory(kFormat, "metadata too large");
  return int(size);
}

}  // namespace

std::vector<uint8_t> encode_avif(const Raster& image, const EncodeSettings& settings) {
  check_encoder_input(image, OutputFormat::kAvif);
  std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
  if (!context) throw_out_of_memory(kFormat);
  heif_encoder* raw_encoder = nullptr;
  check(heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &raw_encoder),
        "no AV1 encoder");
  std::unique_ptr<heif_encoder, HeifEncoderFree> encoder(raw_encoder);
  check(heif_encoder_set_lossy_quality(encoder.get(), settings.quality), "quality refused");
  const int speed = settings.speed < kMinSpeed ? kMinSpeed
                    : settings.speed > kMaxSpeed ? kMaxSpeed
                                                 : settings.speed;
  check(heif_encoder_set_parameter_integer(encoder.get(), "speed", speed), "speed refused");

  const bool alpha = uses_alpha(image);
  heif_image* raw_image = nullptr;
  check(heif_image_create(image.width, image.height, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          &raw_image),
        "cannot hold the picture");
  std::unique_ptr<heif_image, HeifImageFree> picture(raw_image);
  check(heif_image_add_plane(picture.get(), heif_channel_interleaved, image.width, image.height, 8),
        "cannot hold the picture");
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
  if (!plane) throw_out_of_memory(kFormat);
  const int channels = alpha ? 4 : 3;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* src = image.row(y);
    uint8_t* dst = plane + size_t(y) * size_t(stride);
    if (image.channels() == channels) {
      std::memcpy(dst, src, size_t(image.width) * size_t(channels));
    } else {
      for (int32_t x = 0; x < image.width; ++x) std::memcpy(dst + size_t(x) * 3, src + size_t(x) * 4, 3);
    }
  }

  const PictureMetadata& m = image.metadata;
  if (!m.icc_profile.empty()) {
    check(heif_image_set_raw_color_profile(picture.get(), "prof", m.icc_profile.data(),
                                           m.icc_profile.size()),
          "colour profile refused");
  }
  std::unique_ptr<heif_color_profile_nclx, HeifNclxFree> nclx(heif_nclx_color_profile_alloc());
  if (!nclx) throw_out_of_memory(kFormat);
  check(heif_nclx_color_profile_set_color_primaries(nclx.get(), kPrimariesBt709), "colour refused");
  check(heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), kTransferSrgb),
        "colour refused");
  check(heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), kMatrixBt601), "colour refused");
  nclx->full_range_flag = 1;
  std::unique_ptr<heif_encoding_options, HeifEncodingOptionsFree> options(heif_encoding_options_alloc());
  if (!options) throw_out_of_memory(kFormat);
  options->output_nclx_profile = nclx.get();

  heif_image_handle* raw_handle = nullptr;
  check(heif_context_encode_image(context.get(), picture.get(), encoder.get(), options.get(),
                                  &raw_handle),
        "the encoder failed");
  std::unique_ptr<heif_image_handle, HeifHandleFree> handle(raw_handle);
  picture.reset();  // the samples are in the file now
  if (!m.exif.empty()) {
    check(heif_context_add_exif_metadata(context.get(), handle.get(), m.exif.data(),
                                         int_size(m.exif.size())),
          "EXIF refused");
  }
  if (!m.xmp.empty()) {
    check(heif_context_add_XMP_metadata(context.get(), handle.get(), m.xmp.data(),
                                        int_size(m.xmp.size())),
          "XMP refused");
  }

  Output out;
  heif_writer writer{1, write_to_memory};
  const heif_error written = heif_context_write(context.get(), &writer, &out);
  if (out.out_of_memory) throw_out_of_memory(kFormat);
  check(written, "the file could not be assembled");
  return std::move(out.bytes);
}

}  // namespace velmora
