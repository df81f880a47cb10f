// SPDX-License-Identifier: GPL-3.0-or-later
// WebP files, decoded with libwebp: lossy and lossless pictures, with or without alpha, and the
// first frame of an animation (placed on its canvas as libwebp's animation decoder places it). The
// picture, or the frame, is decoded straight into the raster. The colour profile, EXIF and XMP
// chunks of the extended format go into the raster's metadata, and the EXIF orientation with them;
// neither is applied here.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "picture/checked.h"
#include "picture/decoders.h"
#include "picture/header.h"
#include "picture/load_budget.h"
#include "picture/exif_orientation.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "webp";

struct DemuxFree {
  void operator()(WebPDemuxer* d) const noexcept { WebPDemuxDelete(d); }
};

std::vector<uint8_t> chunk_bytes(WebPDemuxer* demux, const char* fourcc) {
  WebPChunkIterator it;
  std::vector<uint8_t> bytes;
  if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
    bytes.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  return bytes;
}

struct IncrementalFree {
  void operator()(WebPIDecoder* d) const noexcept { WebPIDelete(d); }
};

// libwebp's incremental decoder is handed the data this much more at a time, so that a caller
// that no longer wants the picture is answered between pieces; it decodes the same pixels as a
// decode of the whole at once.
constexpr size_t kPieceBytes = size_t{256} << 10;

// Decodes the picture in DATA (a still file, or the chunks of one frame) straight into the raster
// with its top-left pixel at column X, row Y. libwebp checks that it fits the raster's bytes.
// Throws ELoadStopped once OPTIONS' stop is set.
void decode_into(const uint8_t* data, size_t size, Raster& img, int32_t x, int32_t y,
                 const LoadOptions& options) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw_invalid(kFormat, "library version mismatch");
  const bool alpha = img.format == PixelFormat::kRgba32;
  const size_t offset = size_t(y) * img.stride() + size_t(x) * size_t(img.channels());
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = img.pixels.data() + offset;
  config.output.u.RGBA.stride = int(img.stride());
  config.output.u.RGBA.size = img.pixels.size() - offset;
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  {
    std::unique_ptr<WebPIDecoder, IncrementalFree> idec(WebPIDecode(nullptr, 0, &config));
    if (!idec) {
      status = VP8_STATUS_OUT_OF_MEMORY;
    } else {
      // The whole of DATA is in memory: each update shows libwebp more of the same buffer.
      for (size_t given = 0; given < size;) {
        if (stop_requested(options)) throw ELoadStopped();
        given += std::min(kPieceBytes, size - given);
        status = WebPIUpdate(idec.get(), data, given);
        if (status != VP8_STATUS_SUSPENDED) break;
      }
      if (status == VP8_STATUS_SUSPENDED) status = VP8_STATUS_NOT_ENOUGH_DATA;
    }
  }
  WebPFreeDecBuffer(&config.output);  // external memory: frees nothing of the raster
  switch (status) {
    case VP8_STATUS_OK: return;
    case VP8_STATUS_OUT_OF_MEMORY: throw EOutOfMemory();
    case VP8_STATUS_NOT_ENOUGH_DATA: throw_invalid(kFormat, "unexpected end of data");
    case VP8_STATUS_UNSUPPORTED_FEATURE: throw_invalid(kFormat, "unsupported feature");
    default: throw_invalid(kFormat, "damaged picture");
  }
}

struct FrameRelease {
  WebPIterator* frame;
  ~FrameRelease() { WebPDemuxReleaseIterator(frame); }
};

// The first frame of an animation, decoded straight into its place on the zeroed raster. It is
// always a key frame: libwebp's animation decoder, too, decodes it into a canvas cleared to
// transparent black and blends nothing, so the pixels are the same without that decoder's two
// canvases of four bytes a pixel.
void decode_first_frame(WebPDemuxer* demux, Raster& img, const LoadOptions& options) {
  WebPIterator frame;
  if (!WebPDemuxGetFrame(demux, 1, &frame)) throw_invalid(kFormat, "damaged first frame");
  FrameRelease release{&frame};
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) != VP8_STATUS_OK ||
      features.width != frame.width || features.height != frame.height || frame.x_offset < 0 ||
      frame.y_offset < 0 || int64_t(frame.x_offset) + frame.width > img.width ||
      int64_t(frame.y_offset) + frame.height > img.height) {
    throw_invalid(kFormat, "damaged first frame");
  }
  decode_into(frame.fragment.bytes, frame.fragment.size, img, frame.x_offset, frame.y_offset,
              options);
}

// The container of a WebP file as both the header read and the decode see it: the bitstream's
// features and the canvas a picture or an animation is drawn on.
struct Container {
  WebPBitstreamFeatures features;
  std::unique_ptr<WebPDemuxer, DemuxFree> demux;
  uint32_t canvas_w = 0;
  uint32_t canvas_h = 0;
};

Container open_container(ByteView data) {
  Container c;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &c.features);
  if (status == VP8_STATUS_NOT_ENOUGH_DATA) throw_invalid(kFormat, "unexpected end of data");
  if (status != VP8_STATUS_OK) throw_invalid(kFormat, "not a WebP file");
  if (c.features.width <= 0 || c.features.height <= 0) throw_invalid(kFormat, "empty picture");
  WebPData whole{data.data(), data.size()};
  c.demux.reset(WebPDemux(&whole));
  if (!c.demux) throw_invalid(kFormat, "damaged container");
  // An animation's canvas may be larger than its first frame: the raster is the canvas.
  c.canvas_w = WebPDemuxGetI(c.demux.get(), WEBP_FF_CANVAS_WIDTH);
  c.canvas_h = WebPDemuxGetI(c.demux.get(), WEBP_FF_CANVAS_HEIGHT);
  if (c.canvas_w == 0 || c.canvas_h == 0 || c.canvas_w > INT32_MAX || c.canvas_h > INT32_MAX) {
    throw_invalid(kFormat, "damaged container");
  }
  return c;
}

// The EXIF chunk from its TIFF header on: some writers keep the JPEG marker's "Exif\0\0" in
// front of the header.
std::vector<uint8_t> exif_of(WebPDemuxer* demux) {
  std::vector<uint8_t> exif = chunk_bytes(demux, "EXIF");
  static constexpr uint8_t kJpegExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (exif.size() >= 6 && std::memcmp(exif.data(), kJpegExifPrefix, 6) == 0) {
    exif.erase(exif.begin(), exif.begin() + 6);
  }
  return exif;
}

}  // namespace

Raster decode_webp(ByteView data, const LoadOptions& options) {
  const Container c = open_container(data);
  WebPDemuxer* demux = c.demux.get();
  // The size is checked against the limit here, before libwebp allocates anything of that size.
  // An animation's first frame may leave part of the canvas uncovered, which stays zero.
  LoadBudget budget(options, kFormat);
  const auto w = int32_t(c.canvas_w), h = int32_t(c.canvas_h);
  const PixelFormat format = c.features.has_alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24;
  Raster img = c.features.has_animation ? budget.allocate(w, h, format)
                                        : budget.allocate_for_overwrite(w, h, format);
  if (c.features.has_animation) {
    decode_first_frame(demux, img, options);
  } else {
    if (int64_t(c.features.width) != img.width || int64_t(c.features.height) != img.height) {
      throw_invalid(kFormat, "damaged container");
    }
    decode_into(data.data(), data.size(), img, 0, 0, options);
  }

  img.metadata.icc_profile = chunk_bytes(demux, "ICCP");
  img.metadata.exif = exif_of(demux);
  img.metadata.xmp = chunk_bytes(demux, "XMP ");
  img.metadata.orientation = exif_orientation(img.metadata.exif);
  return img;
}

PictureHeader read_webp_header(ByteView data, const LoadOptions& options) {
  const Container c = open_container(data);
  LoadBudget(options, kFormat).admit(c.canvas_w, c.canvas_h);
  PictureHeader h;
  h.width = int32_t(c.canvas_w);
  h.height = int32_t(c.canvas_h);
  h.has_alpha = c.features.has_alpha != 0;
  h.frames = std::max<uint32_t>(WebPDemuxGetI(c.demux.get(), WEBP_FF_FRAME_COUNT), 1);
  h.has_profile = !chunk_bytes(c.demux.get(), "ICCP").empty();
  h.exif = exif_of(c.demux.get());
  h.orientation = exif_orientation(h.exif);
  return h;
}

}  // namespace velmora
