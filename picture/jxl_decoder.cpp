// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG XL files, decoded with libjxl: the first frame (of an animation, as libjxl composes it),
// as 8-bit RGB or RGBA with straight alpha (libjxl undoes a premultiplied one), straight into the
// raster, on as many threads as libjxl suggests for its size. Orientation is kept as stored and its
// value goes into the metadata, with the colour profile of the decoded pixels (none when they are
// plain sRGB) and the Exif and XMP boxes the file keeps before its picture.
//
// With convert_to_srgb, a lossy picture (in libjxl's own colour space, which it can render into
// any space it can name) is asked for in sRGB straight away, so that libjxl rounds to 8 bits only
// after its conversion: handed out in linear light and converted afterwards, its shadows would
// band. A CMYK picture (its black an extra channel) is decoded with its black and converted
// through its CMYK profile (colour_cmyk.h).
#include <jxl/decode.h>
#include <jxl/encode.h>  // JxlColorEncodingSetToSRGB
#include <jxl/resizable_parallel_runner.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "picture/checked.h"
#include "picture/colour_cmyk.h"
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

// Gray in sRGB's transfer curve: R = G = B of the raster are then sRGB already.
bool is_srgb_gray(const JxlColorEncoding& c) {
  return c.color_space == JXL_COLOR_SPACE_GRAY && c.white_point == JXL_WHITE_POINT_D65 &&
         c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The ICC profile of TARGET (the pixels handed out, or the file's own picture); empty when libjxl
// gives none.
std::vector<uint8_t> icc_profile(JxlDecoder* dec, JxlColorProfileTarget target) {
  size_t size = 0;
  if (JxlDecoderGetICCProfileSize(dec, nullptr, target, &size) != JXL_DEC_SUCCESS || size == 0) {
    return {};
  }
  std::vector<uint8_t> icc(size);
  if (JxlDecoderGetColorAsICCProfile(dec, nullptr, target, icc.data(), size) != JXL_DEC_SUCCESS) {
    return {};
  }
  return icc;
}

// The profile of the pixels libjxl hands out; empty for sRGB and sRGB's gray. A gray profile
// describes the raster's R = G = B as the colour module takes it.
std::vector<uint8_t> output_profile(JxlDecoder* dec) {
  JxlColorEncoding encoded;
  if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoded) ==
      JXL_DEC_SUCCESS) {
    if (is_plain_srgb(encoded) || is_srgb_gray(encoded)) return {};
  }
  return icc_profile(dec, JXL_COLOR_PROFILE_TARGET_DATA);
}

// The profile the file gives its picture: for a CMYK picture, that of its inks.
std::vector<uint8_t> cmyk_profile(JxlDecoder* dec) {
  return icc_profile(dec, JXL_COLOR_PROFILE_TARGET_ORIGINAL);
}

// A CMYK picture decoded: IMG holds cyan, magenta and yellow where RGB goes (and alpha after
// them), BLACK its black, all as JPEG XL stores inks (0 is full ink, as in Adobe's CMYK JPEG
// files). Turns them into RGB through the picture's profile or the program's (colour_cmyk.h), or
// by the formula without either or when no conversion is asked, and drops the profile.
void draw_inks(Raster& img, const std::vector<uint8_t>& black, const LoadOptions& options) {
  PictureMetadata& m = img.metadata;
  m.cmyk = CmykRendering::kFormula;
  std::unique_ptr<SrgbTransform> inks;
  if (options.convert_to_srgb) inks = cmyk_to_srgb(m.icc_profile, true, options.intent, &m.cmyk);
  m.icc_profile.clear();
  m.icc_profile.shrink_to_fit();
  const int channels = img.channels();
  constexpr size_t kRun = 256;
  uint8_t cmyk[kRun * 4];
  uint8_t rgb[kRun * 3];
  for (int32_t y = 0; y < img.height; ++y) {
    uint8_t* row = img.row(y);
    const uint8_t* k = black.data() + size_t(y) * size_t(img.width);
    for (size_t done = 0; done < size_t(img.width);) {
      const size_t n = std::min(kRun, size_t(img.width) - done);
      uint8_t* px = row + done * size_t(channels);
      for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) cmyk[i * 4 + size_t(c)] = px[i * size_t(channels) + size_t(c)];
        cmyk[i * 4 + 3] = k[done + i];
      }
      if (inks) {
        inks->convert(cmyk, rgb, n);
      } else {
        // The light each ink leaves, times the black's.
        for (size_t i = 0; i < n * 3; ++i) {
          rgb[i] = uint8_t((unsigned(cmyk[i / 3 * 4 + i % 3]) * cmyk[i / 3 * 4 + 3] + 127) / 255);
        }
      }
      for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) px[i * size_t(channels) + size_t(c)] = rgb[i * 3 + size_t(c)];
      }
      done += n;
    }
  }
}

// Collects the contents of the Exif box into EXIF and, where XMP is given, the XMP box into it.
// libjxl fills the buffer it is given and asks for more room when the box is longer; a raw box is
// never longer than the file.
class BoxCollector {
 public:
  BoxCollector(JxlDecoder* dec, size_t file_size, std::vector<uint8_t>* exif,
               std::vector<uint8_t>* xmp)
      : dec_(dec), file_size_(file_size), exif_(exif), xmp_(xmp) {}

  // A box begins: it is collected when it is wanted, and the one before is complete.
  void next() {
    JxlBoxType type;
    if (JxlDecoderGetBoxType(dec_, type, JXL_FALSE) != JXL_DEC_SUCCESS) return;
    if (std::memcmp(type, "Exif", 4) == 0) {
      start(exif_);
    } else if (xmp_ && std::memcmp(type, "xml ", 4) == 0) {
      start(xmp_);
    } else {
      finish();
    }
  }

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
  std::vector<uint8_t>* exif_;
  std::vector<uint8_t>* xmp_;
  std::vector<uint8_t>* target_ = nullptr;
  size_t filled_ = 0;
};

// What a read is for: the header, which ends at the first frame's header (the decoder reads the
// boxes before it, as a decode does, and no pixel), or the first frame's picture, on threads.
enum class Reading : uint8_t { kHeader, kPicture };

struct Decoder {
  std::unique_ptr<JxlDecoder, DecoderFree> dec;
  std::unique_ptr<void, RunnerFree> runner;  // a picture's threads; none for a header
};

// A decoder of the whole of DATA, which keeps the stored orientation.
Decoder open_decoder(ByteView data, Reading reading) {
  const JxlSignature signature = JxlSignatureCheck(data.data(), data.size());
  if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) {
    throw_invalid(kFormat, "not a JPEG XL file");
  }
  const bool picture = reading == Reading::kPicture;
  Decoder d;
  d.dec.reset(JxlDecoderCreate(nullptr));
  if (picture) d.runner.reset(JxlResizableParallelRunnerCreate(nullptr));
  if (!d.dec || (picture && !d.runner)) throw EOutOfMemory();
  JxlDecoder* dec = d.dec.get();
  const int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_BOX |
                     (picture ? JXL_DEC_FULL_IMAGE : JXL_DEC_FRAME);
  if (JxlDecoderSubscribeEvents(dec, events) != JXL_DEC_SUCCESS ||
      (picture && JxlDecoderSetParallelRunner(dec, JxlResizableParallelRunner, d.runner.get()) !=
                      JXL_DEC_SUCCESS) ||
      JxlDecoderSetKeepOrientation(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
      (picture && JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS) ||
      JxlDecoderSetInput(dec, data.data(), data.size()) != JXL_DEC_SUCCESS) {
    throw_invalid(kFormat, "decoder refused its settings");
  }
  JxlDecoderCloseInput(dec);
  return d;
}

// The basic info of the picture, whose sides a raster can have.
JxlBasicInfo basic_info(JxlDecoder* dec) {
  JxlBasicInfo info;
  if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) {
    throw_invalid(kFormat, "damaged header");
  }
  if (info.xsize == 0 || info.ysize == 0) throw_invalid(kFormat, "empty picture");
  if (info.xsize > uint32_t(INT32_MAX) || info.ysize > uint32_t(INT32_MAX)) {
    throw_invalid(kFormat, "size too large");
  }
  return info;
}

}  // namespace

Raster decode_jxl(ByteView data, const LoadOptions& options) {
  const Decoder decoder = open_decoder(data, Reading::kPicture);
  const std::unique_ptr<JxlDecoder, DecoderFree>& dec = decoder.dec;
  const std::unique_ptr<void, RunnerFree>& runner = decoder.runner;

  Raster img;
  LoadBudget budget(options, kFormat);
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  // The picture is in libjxl's own colour space, which libjxl renders into any it can name.
  bool lossy = false;
  bool gray = false;
  // A CMYK picture: the index of its black channel among the extra channels, and that channel.
  int black = -1;
  std::vector<uint8_t> black_plane;
  JxlPixelFormat black_format{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  // Boxes may come before the picture's header: they are gathered apart and added at the end.
  std::vector<uint8_t> exif_box;
  std::vector<uint8_t> xmp_box;
  BoxCollector boxes(dec.get(), data.size(), &exif_box, &xmp_box);
  for (;;) {
    // Between libjxl's events: the header, the boxes, the colour encoding and the picture.
    if (stop_requested(options)) throw ELoadStopped();
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    switch (status) {
      case JXL_DEC_ERROR: throw_invalid(kFormat, "damaged file");
      case JXL_DEC_NEED_MORE_INPUT: throw_invalid(kFormat, "unexpected end of data");
      case JXL_DEC_BASIC_INFO: {
        const JxlBasicInfo info = basic_info(dec.get());
        format.num_channels = info.alpha_bits > 0 ? 4 : 3;
        // The declared size against the limit, before libjxl decodes anything of that size.
        img = budget.allocate_for_overwrite(int32_t(info.xsize), int32_t(info.ysize), info.alpha_bits > 0 ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
        img.bits_per_pixel = int(info.bits_per_sample) * int(format.num_channels);
        if (info.orientation >= 1 && info.orientation <= 8) {
          img.metadata.orientation = uint8_t(info.orientation);
        }
        JxlResizableParallelRunnerSetThreads(
            runner.get(), JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize));
        lossy = !info.uses_original_profile;
        gray = info.num_color_channels == 1;
        for (uint32_t i = 0; i < info.num_extra_channels && black < 0; ++i) {
          JxlExtraChannelInfo extra;
          if (JxlDecoderGetExtraChannelInfo(dec.get(), i, &extra) == JXL_DEC_SUCCESS &&
              extra.type == JXL_CHANNEL_BLACK) {
            black = int(i);
          }
        }
        break;
      }
      case JXL_DEC_COLOR_ENCODING: {
        if (options.convert_to_srgb && lossy && black < 0) {
          JxlColorEncoding srgb;
          JxlColorEncodingSetToSRGB(&srgb, gray ? JXL_TRUE : JXL_FALSE);
          // Refused only where libjxl has no choice; its own space is then converted after.
          (void)JxlDecoderSetPreferredColorProfile(dec.get(), &srgb);
        }
        // A CMYK picture's profile is that of its inks, which the raster holds only once they are
        // converted (below).
        img.metadata.icc_profile = black >= 0 ? cmyk_profile(dec.get()) : output_profile(dec.get());
        break;
      }
      case JXL_DEC_BOX: boxes.next(); break;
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
        if (black >= 0) {
          // One byte a pixel, within the raster's budget: a third of its RGB.
          size_t black_size = 0;
          if (JxlDecoderExtraChannelBufferSize(dec.get(), &black_format, &black_size,
                                               uint32_t(black)) != JXL_DEC_SUCCESS ||
              black_size != size_t(img.width) * size_t(img.height)) {
            throw_invalid(kFormat, "unexpected decoded layout");
          }
          budget.spend(black_size);
          try {
            black_plane.resize(black_size);
          } catch (const std::bad_alloc&) {
            throw_out_of_memory(kFormat);
          }
          if (JxlDecoderSetExtraChannelBuffer(dec.get(), &black_format, black_plane.data(),
                                              black_size, uint32_t(black)) != JXL_DEC_SUCCESS) {
            throw_invalid(kFormat, "unexpected decoded layout");
          }
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE:
      case JXL_DEC_SUCCESS: {
        // The first frame is complete; later frames and boxes are not read.
        if (img.empty() || status == JXL_DEC_SUCCESS) throw_invalid(kFormat, "no picture");
        if (black >= 0) draw_inks(img, black_plane, options);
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
  const Decoder decoder = open_decoder(data, Reading::kHeader);
  const std::unique_ptr<JxlDecoder, DecoderFree>& dec = decoder.dec;
  PictureHeader h;
  bool have_info = false;
  std::vector<uint8_t> exif_box;
  BoxCollector boxes(dec.get(), data.size(), &exif_box, nullptr);
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    switch (status) {
      case JXL_DEC_ERROR: throw_invalid(kFormat, "damaged file");
      case JXL_DEC_NEED_MORE_INPUT: throw_invalid(kFormat, "unexpected end of data");
      case JXL_DEC_BASIC_INFO: {
        const JxlBasicInfo info = basic_info(dec.get());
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
      case JXL_DEC_BOX: boxes.next(); break;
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
