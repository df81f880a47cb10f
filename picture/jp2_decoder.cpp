// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/jp2_decoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "picture/checked.h"
#include "picture/errors.h"
#include "picture/load_budget.h"

namespace velmora {
namespace {

constexpr uint8_t kCodestreamSignature[] = {0xFF, 0x4F, 0xFF, 0x51};
constexpr uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
// Checked against every component both before and after decoding.
constexpr OPJ_UINT32 kMaxPrecision = 16;
constexpr OPJ_UINT32 kMaxComponents = 4;

// False for data shorter than the signature, so short input never reads past its end.
bool starts_with(ByteView data, const uint8_t* sig, size_t n) {
  return data.size() >= n && std::memcmp(data.data(), sig, n) == 0;
}

// The file in memory as OpenJPEG's input stream. The callbacks never throw: OpenJPEG is C.
struct MemoryInput {
  ByteView data;
  size_t pos = 0;
};

OPJ_SIZE_T read_input(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* in = static_cast<MemoryInput*>(user);
  if (in->pos >= in->data.size()) return OPJ_SIZE_T(-1);  // the end, as the library expects it
  // Gives at most N bytes, fewer at the end of the data; pos never passes the size.
  size_t count = std::min<size_t>(n, in->data.size() - in->pos);
  std::memcpy(buffer, in->data.data() + in->pos, count);
  in->pos += count;
  return count;
}

// Moves back or forward by N within the data; a skip that would leave it returns -1 and leaves pos
// as it was.
OPJ_OFF_T skip_input(OPJ_OFF_T n, void* user) {
  auto* in = static_cast<MemoryInput*>(user);
  if (n < 0) {
    if (size_t(-n) > in->pos) return -1;
    in->pos -= size_t(-n);
    return n;
  }
  if (size_t(n) > in->data.size() - in->pos) return -1;
  in->pos += size_t(n);
  return n;
}

OPJ_BOOL seek_input(OPJ_OFF_T to, void* user) {
  auto* in = static_cast<MemoryInput*>(user);
  // A position equal to the size is allowed: it is the end of the data.
  if (to < 0 || size_t(to) > in->data.size()) return OPJ_FALSE;
  in->pos = size_t(to);
  return OPJ_TRUE;
}

// Discards OpenJPEG's info, warning and error messages.
void quiet(const char*, void*) {}

// Deleters that let unique_ptr free each OpenJPEG object on every path out of decode_jpeg2000, a
// throw included.
struct CodecFree {
  void operator()(opj_codec_t* c) const noexcept { opj_destroy_codec(c); }
};
struct StreamFree {
  void operator()(opj_stream_t* s) const noexcept { opj_stream_destroy(s); }
};
struct ImageFree {
  void operator()(opj_image_t* i) const noexcept { opj_image_destroy(i); }
};

// Sample V of a component of PRECISION bits (signed when SIGNED) as 0 to 255.
uint8_t to_8_bits(OPJ_INT32 v, OPJ_UINT32 precision, bool is_signed) {
  int64_t value = v;
  // Signed samples are shifted by half their range: for 8 bits, -128 becomes 0 and 127 becomes
  // 255.
  if (is_signed) value += int64_t{1} << (precision - 1);
  int64_t max = (int64_t{1} << precision) - 1;
  // Samples outside the component's range are clamped rather than wrapped.
  value = std::clamp<int64_t>(value, 0, max);
  if (precision == 8) return uint8_t(value);
  // Rounded scaling: for 12 bits (max 4095), 2048 gives (522240 + 2047) / 4095 = 128; for 1 bit, 1
  // gives 255.
  return uint8_t((value * 255 + max / 2) / max);
}

}  // namespace

bool is_jpeg2000(ByteView data) {
  return starts_with(data, kCodestreamSignature, sizeof kCodestreamSignature) ||
         starts_with(data, kJp2Signature, sizeof kJp2Signature);
}

Raster decode_jpeg2000(ByteView data, const LoadOptions& options, const char* format) {
  // A JP2 file box selects the JP2 codec; otherwise the data must be a bare codestream, read by
  // the J2K codec.
  const bool jp2 = starts_with(data, kJp2Signature, sizeof kJp2Signature);
  if (!jp2 && !starts_with(data, kCodestreamSignature, sizeof kCodestreamSignature)) {
    throw_invalid(format, "not a JPEG 2000 picture");
  }

  std::unique_ptr<opj_codec_t, CodecFree> codec(
      opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) throw_out_of_memory(format);
  opj_set_info_handler(codec.get(), quiet, nullptr);
  opj_set_warning_handler(codec.get(), quiet, nullptr);
  opj_set_error_handler(codec.get(), quiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) throw_invalid(format, "JPEG 2000 setup failed");

  // The stream keeps a pointer to INPUT and is given no function to free it, so INPUT is declared
  // first and outlives the stream.
  MemoryInput input{data, 0};
  std::unique_ptr<opj_stream_t, StreamFree> stream(
      opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  if (!stream) throw_out_of_memory(format);
  opj_stream_set_user_data(stream.get(), &input, nullptr);
  // Tells the library where the data ends.
  opj_stream_set_user_data_length(stream.get(), data.size());
  opj_stream_set_read_function(stream.get(), read_input);
  opj_stream_set_skip_function(stream.get(), skip_input);
  opj_stream_set_seek_function(stream.get(), seek_input);

  opj_image_t* raw_image = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw_image)) {
    // The image is not yet owned by a unique_ptr here, so a partly read one is freed by hand
    // before throwing.
    if (raw_image) opj_image_destroy(raw_image);
    throw_invalid(format, "damaged JPEG 2000 header");
  }
  std::unique_ptr<opj_image_t, ImageFree> image(raw_image);

  // Rejecting empty or inverted bounds keeps the subtractions below from wrapping.
  if (image->x1 <= image->x0 || image->y1 <= image->y0)
    throw_invalid(format, "JPEG 2000 picture of no size");
  const OPJ_UINT32 width = image->x1 - image->x0;
  const OPJ_UINT32 height = image->y1 - image->y0;
  // The raster takes its sides as int32_t.
  if (width > OPJ_UINT32(INT32_MAX) || height > OPJ_UINT32(INT32_MAX)) {
    throw_invalid(format, "JPEG 2000 picture too large");
  }
  const OPJ_UINT32 count = image->numcomps;
  if (count < 1 || count > kMaxComponents)
    throw_invalid(format, "unsupported JPEG 2000 component count");
  // These colour spaces would need a conversion that is not done here.
  if (image->color_space == OPJ_CLRSPC_SYCC || image->color_space == OPJ_CLRSPC_EYCC ||
      image->color_space == OPJ_CLRSPC_CMYK) {
    throw_invalid(format, "unsupported JPEG 2000 colour space");
  }
  for (OPJ_UINT32 c = 0; c < count; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    // Every component must have one sample for each pixel for the copy loops below.
    if (comp.dx != 1 || comp.dy != 1) throw_invalid(format, "subsampled JPEG 2000 components");
    if (comp.prec < 1 || comp.prec > kMaxPrecision)
      throw_invalid(format, "unsupported JPEG 2000 precision");
  }

  // The library holds every sample as a 32-bit integer while it decodes: that copy and the
  // picture it becomes are both alive at the end, so both come out of the one budget.
  LoadBudget budget(options, format);
  // Width times height times components times 4 bytes, each product checked for overflow: a 1000 x
  // 1000 RGBA picture spends 16,000,000 bytes before the raster is allocated.
  size_t working = checked_size_mul(checked_size_mul(width, height, format),
                                    checked_size_mul(count, sizeof(OPJ_INT32), format), format);
  budget.spend(working);
  // Two components are gray and alpha, four are RGBA; one or three give an opaque picture.
  const bool alpha = count == 2 || count == 4;
  Raster out = budget.allocate(int32_t(width), int32_t(height),
                               alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24);

  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get())) {
    throw_invalid(format, "damaged JPEG 2000 data");
  }
  // Checked again after decoding, because the copy loops read width times height samples from each
  // component's data.
  if (image->numcomps != count)
    throw_invalid(format, "JPEG 2000 components changed while decoding");
  for (OPJ_UINT32 c = 0; c < count; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    if (!comp.data || comp.w != width || comp.h != height || comp.dx != 1 || comp.dy != 1 ||
        comp.prec < 1 || comp.prec > kMaxPrecision) {
      throw_invalid(format, "JPEG 2000 component does not cover the picture");
    }
  }

  // Gray (and alpha) spread to red, green and blue; RGB(A) as it comes.
  const int channels = out.channels();
  const size_t pixels = size_t(width) * size_t(height);
  uint8_t* dst = out.pixels.data();
  for (OPJ_UINT32 c = 0; c < count; ++c) {
    const opj_image_comp_t& comp = image->comps[c];
    const bool is_signed = comp.sgnd != 0;
    // Gray: component 0 fills red, green and blue, and component 1 the fourth (alpha) byte.
    if (count <= 2) {
      if (c == 0) {
        for (size_t i = 0; i < pixels; ++i) {
          uint8_t v = to_8_bits(comp.data[i], comp.prec, is_signed);
          dst[i * channels] = dst[i * channels + 1] = dst[i * channels + 2] = v;
        }
      } else {
        for (size_t i = 0; i < pixels; ++i)
          dst[i * channels + 3] = to_8_bits(comp.data[i], comp.prec, is_signed);
      }
    } else {
      // RGB(A): component c goes to channel c, so a fourth component becomes alpha.
      for (size_t i = 0; i < pixels; ++i)
        dst[i * channels + c] = to_8_bits(comp.data[i], comp.prec, is_signed);
    }
  }
  // Matches the pixel format chosen when the raster was allocated.
  out.bits_per_pixel = alpha ? 32 : 24;
  return out;
}

}  // namespace velmora
