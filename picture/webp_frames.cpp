// SPDX-License-Identifier: GPL-3.0-or-later
// Animated WebP files read and written frame by frame through libwebp's animation decoder and
// encoder, which composite and store the frames as the WebP container's ANMF chunks say.
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "picture/animation.h"
#include "picture/errors.h"
#include "picture/load_budget.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "webp";

struct AnimDecoderFree {
  void operator()(WebPAnimDecoder* d) const noexcept { WebPAnimDecoderDelete(d); }
};
struct AnimEncoderFree {
  void operator()(WebPAnimEncoder* e) const noexcept { WebPAnimEncoderDelete(e); }
};
struct DemuxerFree {
  void operator()(WebPDemuxer* d) const noexcept { WebPDemuxDelete(d); }
};

// Checks the canvas and frame count with a demuxer and charges the load budget before libwebp's
// animation decoder is created; next() then hands out each composited canvas as a raster of its
// own, with a delay worked out from the decoder's timestamps.
class WebpFrameReader final : public FrameReader {
 public:
  WebpFrameReader(ByteView data, const LoadOptions& options, uint64_t max_frame_pixels)
      : data_{data.data(), data.size()}, options_(options) {
    std::unique_ptr<WebPDemuxer, DemuxerFree> demux(WebPDemux(&data_));
    if (!demux) throw_invalid(kFormat, "damaged container");
    const uint32_t w = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const uint32_t h = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    // A file that reports no frames is still charged as one frame.
    const uint64_t frames = std::max<uint32_t>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT), 1);
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) throw_invalid(kFormat, "damaged container");
    LoadBudget budget(options_, kFormat);
    budget.admit(w, h);
    // Dividing rather than multiplying keeps the test from overflowing. With a 1000 x 1000 canvas
    // and a limit of 100,000,000 pixels, at most 100 frames pass and 101 are refused. If the limit
    // is below one canvas, the quotient is 0 and any file fails.
    if (frames > max_frame_pixels / (uint64_t(w) * uint64_t(h))) {
      throw_out_of_memory(kFormat, "too many frames (" + std::to_string(frames) + " of " +
                                       std::to_string(w) + " x " + std::to_string(h) + ")");
    }
    // libwebp's decoder keeps two canvases of its own.
    budget.spend(size_t(w) * size_t(h) * 4 * 2);
    WebPAnimDecoderOptions decoder_options;
    if (!WebPAnimDecoderOptionsInit(&decoder_options)) throw_invalid(kFormat, "library version mismatch");
    decoder_options.color_mode = MODE_RGBA;
    decoder_options.use_threads = 0;
    decoder_.reset(WebPAnimDecoderNew(&data_, &decoder_options));
    if (!decoder_) throw_invalid(kFormat, "damaged container");
    WebPAnimInfo anim;
    if (!WebPAnimDecoderGetInfo(decoder_.get(), &anim)) throw_invalid(kFormat, "damaged container");
    // The raster size comes from the decoder's own reading of the canvas, so every frame's copy
    // matches what the decoder composites.
    info_.width = int32_t(anim.canvas_width);
    info_.height = int32_t(anim.canvas_height);
    info_.loop_count = anim.loop_count;
  }

  const AnimationInfo& info() const override { return info_; }

  // Returns false once the decoder has no frame left. The stop request is checked only when
  // another frame is about to be decoded.
  bool next(AnimationFrame& frame) override {
    if (!WebPAnimDecoderHasMoreFrames(decoder_.get())) return false;
    if (stop_requested(options_)) throw ELoadStopped();
    uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder_.get(), &pixels, &timestamp)) {
      // Without a first frame there is no picture at all, so this fails the load rather than
      // yielding an empty animation.
      if (shown_ == 0) throw_invalid(kFormat, "damaged first frame");
      return false;  // a later frame that cannot be decoded ends the animation
    }
    // The decoder's canvas is overwritten by the following call, so each frame gets its own
    // raster. It is limited by max_raster_bytes alone, not by the budget charged in the
    // constructor.
    frame.canvas = Raster::allocate_for_overwrite(info_.width, info_.height, PixelFormat::kRgba32,
                                                  options_.max_raster_bytes, kFormat);
    std::memcpy(frame.canvas.pixels.data(), pixels, frame.canvas.pixels.size());
    // Timestamps are when each frame ends; a frame lasts from the one before.
    frame.delay_ms = uint32_t(std::max(timestamp - previous_end_, 0));
    previous_end_ = timestamp;
    ++shown_;
    return true;
  }

 private:
  WebPData data_;
  LoadOptions options_;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> decoder_;
  AnimationInfo info_;
  // The end time of the frame most recently returned, in milliseconds.
  int previous_end_ = 0;
  // Counts the frames returned, so a decode failure can be told apart as a first frame or a later
  // one.
  uint64_t shown_ = 0;
};

[[noreturn]] void fail(const std::string& what) { throw EEncodeError(std::string(kFormat) + ": " + what); }

}  // namespace

std::unique_ptr<FrameReader> read_webp_frames(ByteView data, const LoadOptions& options,
                                              uint64_t max_frame_pixels) {
  return std::make_unique<WebpFrameReader>(data, options, max_frame_pixels);
}

// Every frame must have the first frame's size and be RGBA. Each frame is added at its start time,
// and a last empty add marks where the final frame ends.
std::vector<uint8_t> encode_webp_animation(const std::vector<AnimationFrame>& frames,
                                           const WebpAnimationSettings& settings) {
  if (frames.empty()) fail("no frame to write");
  const int32_t w = frames.front().canvas.width, h = frames.front().canvas.height;
  if (w < 1 || h < 1 || w > WEBP_MAX_DIMENSION || h > WEBP_MAX_DIMENSION) {
    fail("cannot write a picture of " + std::to_string(w) + " x " + std::to_string(h));
  }
  WebPAnimEncoderOptions options;
  WebPConfig config;
  if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) fail("library version mismatch");
  // The WebP ANIM chunk keeps the loop count in 16 bits.
  options.anim_params.loop_count = int(std::min<uint32_t>(settings.loop_count, 65535));
  config.quality = float(std::clamp(settings.quality, 0, 100));
  config.lossless = settings.lossless ? 1 : 0;
  if (!WebPValidateConfig(&config)) fail("settings refused");
  std::unique_ptr<WebPAnimEncoder, AnimEncoderFree> encoder(WebPAnimEncoderNew(w, h, &options));
  if (!encoder) throw EOutOfMemory();
  int timestamp = 0;
  for (const AnimationFrame& f : frames) {
    if (f.canvas.width != w || f.canvas.height != h || f.canvas.format != PixelFormat::kRgba32) {
      fail("frames of different sizes");
    }
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) fail("library version mismatch");
    picture.width = w;
    picture.height = h;
    picture.use_argb = 1;
    if (!WebPPictureImportRGBA(&picture, f.canvas.pixels.data(), w * 4)) {
      WebPPictureFree(&picture);
      throw EOutOfMemory();
    }
    const int added = WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
    // The picture is freed after each add, whether the add succeeded or not.
    WebPPictureFree(&picture);
    if (!added) fail(WebPAnimEncoderGetError(encoder.get()));
    // Each delay is capped at 2^24 ms. Delays of 100 and 100 give start times 0 and 100, and a
    // final timestamp of 200.
    timestamp += int(std::min<uint32_t>(f.delay_ms, 1u << 24));
  }
  // The null frame at the running total gives the last frame its duration.
  if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr)) {
    fail(WebPAnimEncoderGetError(encoder.get()));
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  if (!WebPAnimEncoderAssemble(encoder.get(), &assembled)) fail(WebPAnimEncoderGetError(encoder.get()));
  std::vector<uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
  // The assembled bytes are released once they are copied into the returned vector.
  WebPDataClear(&assembled);
  return out;
}

}  // namespace velmora
