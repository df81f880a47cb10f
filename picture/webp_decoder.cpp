// WebP files, decoded with libwebp: lossy and lossless pictures, with or without alpha, and the
// first frame of an animation (composed on its canvas as libwebp's animation decoder does). A still
// picture is decoded straight into the raster. The colour profile, EXIF and XMP chunks of the
// extended format go into the raster's metadata, and the EXIF orientation with them; neither is
// applied here.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "picture/checked.h"
#include "picture/decoders.h"
#include "picture/load_budget.h"
#include "picture/exif_orientation.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "webp";

struct DemuxFree {
  void operator()(WebPDemuxer* d) const noexcept { WebPDemuxDelete(d); }
};
struct AnimDecoderFree {
  void operator()(WebPAnimDecoder* d) const noexcept { WebPAnimDecoderDelete(d); }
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

// The first frame of an animation: libwebp composes it on a canvas of its own, copied here.
void decode_first_frame(ByteView data, Raster& img) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) throw_invalid(kFormat, "library version mismatch");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  WebPData whole{data.data(), data.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> anim(WebPAnimDecoderNew(&whole, &options));
  if (!anim) throw_invalid(kFormat, "damaged animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(anim.get(), &info) || int64_t(info.canvas_width) != img.width ||
      int64_t(info.canvas_height) != img.height) {
    throw_invalid(kFormat, "damaged animation");
  }
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(anim.get(), &canvas, &timestamp) || !canvas) {
    throw_invalid(kFormat, "damaged first frame");
  }
  const size_t pixels = size_t(img.width) * size_t(img.height);
  if (img.format == PixelFormat::kRgba32) {
    std::memcpy(img.pixels.data(), canvas, pixels * 4);
    return;
  }
  uint8_t* out = img.pixels.data();
  for (size_t i = 0; i < pixels; ++i, out += 3, canvas += 4) std::memcpy(out, canvas, 3);
}

void decode_still(ByteView data, Raster& img) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw_invalid(kFormat, "library version mismatch");
  const bool alpha = img.format == PixelFormat::kRgba32;
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = img.pixels.data();
  config.output.u.RGBA.stride = int(img.stride());
  config.output.u.RGBA.size = img.pixels.size();
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);  // external memory: frees nothing of the raster
  switch (status) {
    case VP8_STATUS_OK: return;
    case VP8_STATUS_OUT_OF_MEMORY: throw EOutOfMemory();
    case VP8_STATUS_NOT_ENOUGH_DATA: throw_invalid(kFormat, "unexpected end of data");
    case VP8_STATUS_UNSUPPORTED_FEATURE: throw_invalid(kFormat, "unsupported feature");
    default: throw_invalid(kFormat, "damaged picture");
  }
}

}  // namespace

Raster decode_webp(ByteView data, const LoadOptions& options) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status == VP8_STATUS_NOT_ENOUGH_DATA) throw_invalid(kFormat, "unexpected end of data");
  if (status != VP8_STATUS_OK) throw_invalid(kFormat, "not a WebP file");
  if (features.width <= 0 || features.height <= 0) throw_invalid(kFormat, "empty picture");

  WebPData whole{data.data(), data.size()};
  std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemux(&whole));
  if (!demux) throw_invalid(kFormat, "damaged container");
  // An animation's canvas may be larger than its first frame: the raster is the canvas.
  const uint32_t canvas_w = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const uint32_t canvas_h = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  if (canvas_w == 0 || canvas_h == 0 || canvas_w > INT32_MAX || canvas_h > INT32_MAX) {
    throw_invalid(kFormat, "damaged container");
  }

  // The size is checked against the limit here, before libwebp allocates anything of that size.
  Raster img = LoadBudget(options, kFormat).allocate_for_overwrite(int32_t(canvas_w), int32_t(canvas_h), features.has_alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
  if (features.has_animation) {
    decode_first_frame(data, img);
  } else {
    if (int64_t(features.width) != img.width || int64_t(features.height) != img.height) {
      throw_invalid(kFormat, "damaged container");
    }
    decode_still(data, img);
  }

  img.metadata.icc_profile = chunk_bytes(demux.get(), "ICCP");
  img.metadata.exif = chunk_bytes(demux.get(), "EXIF");
  // Some writers keep the JPEG marker's "Exif\0\0" in front of the TIFF header; the block starts
  // at the header.
  static constexpr uint8_t kJpegExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (img.metadata.exif.size() >= 6 &&
      std::memcmp(img.metadata.exif.data(), kJpegExifPrefix, 6) == 0) {
    img.metadata.exif.erase(img.metadata.exif.begin(), img.metadata.exif.begin() + 6);
  }
  img.metadata.xmp = chunk_bytes(demux.get(), "XMP ");
  img.metadata.orientation = exif_orientation(img.metadata.exif);
  return img;
}

}  // namespace velmora
