// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG XL files, decoded with libjxl: the first frame (of an animation, as libjxl composes it),
// as 8-bit RGB or RGBA, straight into the raster, on as many threads as libjxl suggests for its
// size. Orientation is kept as stored and its value goes into the metadata, with the colour profile
// of the decoded pixels (none when they are plain sRGB) and the Exif and XMP boxes the file keeps
// before its picture.
#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "picture/checked.h"
#include "picture/decoders.h"
#include "picture/header.h"
#include "picture/load_budget.h"
#include "picture/exif_orientation.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "jxl";

struct DecoderFree {
  void operator()(JxlDecoder* d) const noexcept { JxlDecoderDestroy(d); }
};
struct RunnerFree {
  void operator()(void* r) const noexcept { JxlResizableParallelRunnerDestroy(r); }
};

bool is_plain_srgb(const JxlColorEncoding& c) {
  return c.color_space == JXL_COLOR_SPACE_RGB && c.white_point == JXL_WHITE_POINT_D65 &&
         c.primaries == JXL_PRIMARIES_SRGB && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The profile of the pixels libjxl hands out; empty for sRGB or gray (a gray profile does not
// describe the RGB raster).
std::vector<uint8_t> output_profile(JxlDecoder* dec) {
  JxlColorEncoding encoded;
  if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoded) ==
      JXL_DEC_SUCCESS) {
    if (is_plain_srgb(encoded) || encoded.color_space != JXL_COLOR_SPACE_RGB) return {};
  }
  size_t size = 0;
  if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
          JXL_DEC_SUCCESS ||
      size == 0) {
    return {};
  }
  std::vector<uint8_t> icc(size);
  if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(),
                                     size) != JXL_DEC_SUCCESS) {
    return {};
  }
  return icc;
}

// Collects the contents of one metadata box. libjxl fills the buffer it is given and asks for more
// room when the box is longer; a raw box is never longer than the file.
class BoxCollector {
 public:
  BoxCollector(JxlDecoder* dec, size_t file_size) : dec_(dec), file_size_(file_size) {}

  void start(std::vector<uint8_t>* target) {
    finish();
    target_ = target;
    target_->resize(std::min<size_t>(file_size_, 65536));
    filled_ = 0;
    if (JxlDecoderSetBoxBuffer(dec_, target_->data(), target_->size()) != JXL_DEC_SUCCESS) {
      target_->clear();
      target_ = nullptr;
    }
  }

  // The buffer is full: give libjxl a larger one. False when the box claims more than the file.
  bool grow() {
    if (!target_) return false;
    const size_t remaining = JxlDecoderReleaseBoxBuffer(dec_);
    filled_ = target_->size() - remaining;
    if (target_->size() >= file_size_) return false;
    target_->resize(std::min(file_size_, target_->size() * 2));
    return JxlDecoderSetBoxBuffer(dec_, target_->data() + filled_, target_->size() - filled_) ==
           JXL_DEC_SUCCESS;
  }

  void finish() {
    if (!target_) return;
    const size_t remaining = JxlDecoderReleaseBoxBuffer(dec_);
    target_->resize(target_->size() - remaining);
    target_ = nullptr;
  }

 private:
  JxlDecoder* dec_;
  size_t file_size_;
  std::vector<uint8_t>* target_ = nullptr;
  size_t filled_ = 0;
};

}  // namespace

Raster decode_jxl(ByteView data, const LoadOptions& options) {
  const JxlSignature signature = JxlSignatureCheck(data.data(), data.size());
  if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) {
    throw_invalid(kFormat, "not a JPEG XL file");
  }
  std::unique_ptr<JxlDecoder, DecoderFree> dec(JxlDecoderCreate(nullptr));
  std::unique_ptr<void, RunnerFree> runner(JxlResizableParallelRunnerCreate(nullptr));
  if (!dec || !runner) throw EOutOfMemory();
  if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                               JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetParallelRunner(dec.get(), JxlResizableParallelRunner, runner.get()) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec.get(), data.data(), data.size()) != JXL_DEC_SUCCESS) {
    throw_invalid(kFormat, "decoder refused its settings");
  }
  JxlDecoderCloseInput(dec.get());

  Raster img;
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  // Boxes may come before the picture's header: they are gathered apart and added at the end.
  std::vector<uint8_t> exif_box;
  std::vector<uint8_t> xmp_box;
  BoxCollector boxes(dec.get(), data.size());
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    switch (status) {
      case JXL_DEC_ERROR: throw_invalid(kFormat, "damaged file");
      case JXL_DEC_NEED_MORE_INPUT: throw_invalid(kFormat, "unexpected end of data");
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info;
        if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) {
          throw_invalid(kFormat, "damaged header");
        }
        if (info.xsize == 0 || info.ysize == 0) throw_invalid(kFormat, "empty picture");
        if (info.xsize > uint32_t(INT32_MAX) || info.ysize > uint32_t(INT32_MAX)) {
          throw_invalid(kFormat, "size too large");
        }
        format.num_channels = info.alpha_bits > 0 ? 4 : 3;
        // The declared size against the limit, before libjxl decodes anything of that size.
        img = LoadBudget(options, kFormat).allocate_for_overwrite(int32_t(info.xsize), int32_t(info.ysize), info.alpha_bits > 0 ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
        img.bits_per_pixel = int(info.bits_per_sample) * int(format.num_channels);
        if (info.orientation >= 1 && info.orientation <= 8) {
          img.metadata.orientation = uint8_t(info.orientation);
        }
        JxlResizableParallelRunnerSetThreads(
            runner.get(), JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize));
        break;
      }
      case JXL_DEC_COLOR_ENCODING: img.metadata.icc_profile = output_profile(dec.get()); break;
      case JXL_DEC_BOX: {
        JxlBoxType type;
        if (JxlDecoderGetBoxType(dec.get(), type, JXL_FALSE) != JXL_DEC_SUCCESS) break;
        if (std::memcmp(type, "Exif", 4) == 0) {
          boxes.start(&exif_box);
        } else if (std::memcmp(type, "xml ", 4) == 0) {
          boxes.start(&xmp_box);
        } else {
          boxes.finish();
        }
        break;
      }
      case JXL_DEC_BOX_NEED_MORE_OUTPUT:
        if (!boxes.grow()) throw_invalid(kFormat, "damaged metadata box");
        break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        size_t size = 0;
        if (img.empty() ||
            JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS ||
            size != img.pixels.size() ||
            JxlDecoderSetImageOutBuffer(dec.get(), &format, img.pixels.data(), size) !=
                JXL_DEC_SUCCESS) {
          throw_invalid(kFormat, "unexpected decoded layout");
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE:
      case JXL_DEC_SUCCESS: {
        // The first frame is complete; later frames and boxes are not read.
        if (img.empty() || status == JXL_DEC_SUCCESS) throw_invalid(kFormat, "no picture");
        boxes.finish();
        ByteView exif = exif_after_offset_prefix(exif_box);
        img.metadata.exif.assign(exif.begin(), exif.end());
        img.metadata.xmp = std::move(xmp_box);
        return img;
      }
      default: break;
    }
  }
}

PictureHeader read_jxl_header(ByteView data, const LoadOptions& options) {
  const JxlSignature signature = JxlSignatureCheck(data.data(), data.size());
  if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) {
    throw_invalid(kFormat, "not a JPEG XL file");
  }
  std::unique_ptr<JxlDecoder, DecoderFree> dec(JxlDecoderCreate(nullptr));
  if (!dec) throw EOutOfMemory();
  // The first frame's header ends the read: the decoder reads the boxes before it, as a decode
  // does, and no pixel.
  if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                               JXL_DEC_FRAME | JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec.get(), data.data(), data.size()) != JXL_DEC_SUCCESS) {
    throw_invalid(kFormat, "decoder refused its settings");
  }
  JxlDecoderCloseInput(dec.get());
  PictureHeader h;
  bool have_info = false;
  std::vector<uint8_t> exif_box;
  BoxCollector boxes(dec.get(), data.size());
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    switch (status) {
      case JXL_DEC_ERROR: throw_invalid(kFormat, "damaged file");
      case JXL_DEC_NEED_MORE_INPUT: throw_invalid(kFormat, "unexpected end of data");
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info;
        if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) {
          throw_invalid(kFormat, "damaged header");
        }
        if (info.xsize == 0 || info.ysize == 0) throw_invalid(kFormat, "empty picture");
        if (info.xsize > uint32_t(INT32_MAX) || info.ysize > uint32_t(INT32_MAX)) {
          throw_invalid(kFormat, "size too large");
        }
        LoadBudget(options, kFormat).admit(info.xsize, info.ysize);
        h.width = int32_t(info.xsize);
        h.height = int32_t(info.ysize);
        h.has_alpha = info.alpha_bits > 0;
        h.bits_per_sample = int(info.bits_per_sample);
        h.colour = info.num_color_channels == 1 ? ColourModel::kGray : ColourModel::kRgb;
        if (info.orientation >= 1 && info.orientation <= 8) h.orientation = uint8_t(info.orientation);
        // An animation's frames are counted only by reading them all.
        h.frames = info.have_animation ? 0 : 1;
        have_info = true;
        break;
      }
      case JXL_DEC_COLOR_ENCODING: {
        JxlColorEncoding encoding;
        // A profile libjxl cannot describe as an encoding is an ICC profile of the file's own.
        h.has_profile = JxlDecoderGetColorAsEncodedProfile(dec.get(), nullptr,
                                                           JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                                           &encoding) != JXL_DEC_SUCCESS;
        break;
      }
      case JXL_DEC_BOX: {
        JxlBoxType type;
        if (JxlDecoderGetBoxType(dec.get(), type, JXL_FALSE) != JXL_DEC_SUCCESS) break;
        if (std::memcmp(type, "Exif", 4) == 0) {
          boxes.start(&exif_box);
        } else {
          boxes.finish();
        }
        break;
      }
      case JXL_DEC_BOX_NEED_MORE_OUTPUT:
        if (!boxes.grow()) throw_invalid(kFormat, "damaged metadata box");
        break;
      case JXL_DEC_FRAME:
      case JXL_DEC_SUCCESS: {
        if (!have_info) throw_invalid(kFormat, "no picture");
        boxes.finish();
        const ByteView exif = exif_after_offset_prefix(exif_box);
        h.exif.assign(exif.begin(), exif.end());
        return h;
      }
      default: break;
    }
  }
}

}  // namespace velmora
