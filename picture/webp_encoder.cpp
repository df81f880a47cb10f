// SPDX-License-Identifier: GPL-3.0-or-later
// WebP output with libwebp: lossy at the chosen quality or lossless, with libwebp's defaults
// otherwise (the settings cwebp starts from: method 4, alpha kept at full quality). A picture
// with transparency in use keeps its alpha. The colour profile, EXIF and XMP go into their own
// chunks through libwebp's muxer; IPTC has no chunk in WebP and is left out.
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "picture/encoders.h"
#include "picture/errors.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "webp";
// What libwebp takes as the effort of a lossless encoding, as cwebp does by default.
constexpr float kLosslessEffort = 75;

[[noreturn]] void fail(const std::string& what) {
  throw EEncodeError(std::string(kFormat) + ": " + what);
}

const char* encoder_error_text(WebPEncodingError e) {
  switch (e) {
    case VP8_ENC_ERROR_BAD_DIMENSION: return "the picture's size cannot be encoded";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "the picture is too large for one partition";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the file would be larger than 4 GB";
    default: return "the encoder failed";
  }
}

struct PictureGuard {
  WebPPicture* p;
  ~PictureGuard() { WebPPictureFree(p); }
};
struct WriterGuard {
  WebPMemoryWriter* w;
  ~WriterGuard() { WebPMemoryWriterClear(w); }
};
struct MuxDelete {
  void operator()(WebPMux* m) const noexcept { WebPMuxDelete(m); }
};
struct DataGuard {
  WebPData* d;
  ~DataGuard() { WebPDataClear(d); }
};

std::vector<uint8_t> copy_of(const uint8_t* data, size_t size) {
  try {
    return std::vector<uint8_t>(data, data + size);
  } catch (const std::bad_alloc&) {
    throw_out_of_memory(kFormat);
  }
}

// The encoded picture BITSTREAM with the chunks of METADATA around it.
std::vector<uint8_t> with_metadata(const uint8_t* bitstream, size_t size,
                                   const PictureMetadata& metadata) {
  std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxNew());
  if (!mux) throw_out_of_memory(kFormat);
  const WebPData image{bitstream, size};
  if (WebPMuxSetImage(mux.get(), &image, 0) != WEBP_MUX_OK) fail("the muxer refused the picture");
  struct Chunk {
    const char* fourcc;
    const std::vector<uint8_t>& bytes;
  } chunks[] = {{"ICCP", metadata.icc_profile}, {"EXIF", metadata.exif}, {"XMP ", metadata.xmp}};
  for (const Chunk& c : chunks) {
    if (c.bytes.empty()) continue;
    const WebPData data{c.bytes.data(), c.bytes.size()};
    const WebPMuxError e = WebPMuxSetChunk(mux.get(), c.fourcc, &data, 0);
    if (e == WEBP_MUX_MEMORY_ERROR) throw_out_of_memory(kFormat);
    if (e != WEBP_MUX_OK) fail(std::string("the muxer refused the ") + c.fourcc + " chunk");
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  DataGuard guard{&assembled};
  const WebPMuxError e = WebPMuxAssemble(mux.get(), &assembled);
  if (e == WEBP_MUX_MEMORY_ERROR) throw_out_of_memory(kFormat);
  if (e != WEBP_MUX_OK) fail("the muxer could not assemble the file");
  return copy_of(assembled.bytes, assembled.size);
}

}  // namespace

std::vector<uint8_t> encode_webp(const Raster& image, const EncodeSettings& settings) {
  check_encoder_input(image, OutputFormat::kWebp);
  WebPConfig config;
  if (!WebPConfigInit(&config)) fail("the library does not match its header");
  if (settings.lossless) {
    config.lossless = 1;
    config.quality = kLosslessEffort;
  } else {
    config.quality = float(settings.quality);
  }
  if (!WebPValidateConfig(&config)) fail("the settings are out of range");

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) fail("the library does not match its header");
  PictureGuard picture_guard{&picture};
  picture.width = image.width;
  picture.height = image.height;
  picture.use_argb = config.lossless;
  const int stride = int(image.stride());  // below 2^31: a side is at most 16383
  int imported;
  if (image.format == PixelFormat::kRgba32 && uses_alpha(image)) {
    imported = WebPPictureImportRGBA(&picture, image.pixels.data(), stride);
  } else if (image.format == PixelFormat::kRgba32) {
    imported = WebPPictureImportRGBX(&picture, image.pixels.data(), stride);
  } else {
    imported = WebPPictureImportRGB(&picture, image.pixels.data(), stride);
  }
  if (!imported) throw_out_of_memory(kFormat);

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  WriterGuard writer_guard{&writer};
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) {
    if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
        picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
      throw_out_of_memory(kFormat);
    fail(encoder_error_text(picture.error_code));
  }
  const PictureMetadata& m = image.metadata;
  if (m.icc_profile.empty() && m.exif.empty() && m.xmp.empty()) {
    return copy_of(writer.mem, writer.size);
  }
  return with_metadata(writer.mem, writer.size, m);
}

}  // namespace velmora
