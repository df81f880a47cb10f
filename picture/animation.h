// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of several frames: an animation's frames read one after another, each composited on
// the canvas as its format says, and written one after another, so that what a file costs is a
// few canvases whatever its number of frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "picture/raster.h"

namespace velmora {

// One frame as it is shown: the whole canvas, 32-bit with straight alpha, and how long it stays.
struct AnimationFrame {
  Raster canvas;
  uint32_t delay_ms = 0;
};

// What an animation says of itself before its frames.
struct AnimationInfo {
  int32_t width = 0;   // the canvas
  int32_t height = 0;
  uint32_t loop_count = 0;  // how often it plays; 0 for ever
};

// Reads the frames of one file in order. Each call of next() composites the following frame onto
// the canvas and hands it out; the reader keeps at most the canvas and the one a frame that
// restores it needs.
class FrameReader {
 public:
  virtual ~FrameReader() = default;
  virtual const AnimationInfo& info() const = 0;
  // The next frame, or false after the last. Throws as the format's decoder does for a damaged
  // frame (a frame after the first that is cut short ends the animation instead, as viewers show
  // what was there), and EOutOfMemory past the budget.
  virtual bool next(AnimationFrame& frame) = 0;
};

// The GIF reader: the GIF standard's disposal methods (none, restore to background, which
// clears the frame's area to transparent as browsers do, restore to previous), each frame's
// transparent index and delay, and the NETSCAPE2.0 loop count. DATA must outlive the reader.
// OPTIONS' limits hold for the canvas; MAX_FRAME_PIXELS bounds the frames times the canvas's
// pixels: a file past it fails as too large at once, its frames counted before any is decoded.
std::unique_ptr<FrameReader> read_gif_frames(ByteView data, const LoadOptions& options,
                                             uint64_t max_frame_pixels);

// The frames times the canvas's pixels an animation may have unless the caller says otherwise:
// 100 full-HD frames' worth, far past what an animated picture of any use holds.
inline constexpr uint64_t kDefaultMaxFramePixels = uint64_t{100} * 1920 * 1080 * 10;

// The WebP reader: libwebp's animation decoder composites each frame (its blending and its
// disposal) onto the canvas; the loop count is the file's. A still WebP is one frame.
std::unique_ptr<FrameReader> read_webp_frames(ByteView data, const LoadOptions& options,
                                              uint64_t max_frame_pixels);

// How an animated WebP is written: every frame at QUALITY (or losslessly) by libwebp's animation
// encoder, which stores each only where it changed from the frame before.
struct WebpAnimationSettings {
  uint32_t loop_count = 0;
  int quality = 75;
  bool lossless = false;
};
std::vector<uint8_t> encode_webp_animation(const std::vector<AnimationFrame>& frames,
                                           const WebpAnimationSettings& settings);

// How a GIF is written.
struct GifWriteSettings {
  uint32_t loop_count = 0;
  // Dithering of the palette, 0 (none) to 1 (libimagequant's full Floyd-Steinberg).
  float dithering = 1.0f;
};

// Writes FRAMES as one animated GIF (a still GIF for one frame): palettes of at most 255 colours
// made by libimagequant per frame, pixels with alpha below half written transparent. Throws
// EEncodeError for frames of different sizes or sides outside 1 to 65535, EOutOfMemory.
std::vector<uint8_t> encode_gif(const std::vector<AnimationFrame>& frames,
                                const GifWriteSettings& settings);

}  // namespace velmora
