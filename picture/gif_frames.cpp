// SPDX-License-Identifier: GPL-3.0-or-later
// Every frame of a GIF file, composited as the GIF standard's graphic control extension says
// (its 23rd section): a frame's disposal method says what becomes of its area before the next
// frame is drawn, its transparent index leaves the canvas showing through, its delay (in
// hundredths of a second) how long it is shown. Browsers clear a disposed area to transparent
// rather than to the background colour, and show a delay below 2 hundredths as 10: so does this.
#include <algorithm>
#include <cstring>

#include "picture/animation.h"
#include "picture/checked.h"
#include "picture/errors.h"
#include "picture/gif_io.h"
#include "picture/load_budget.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "gif";

// The loop count of a NETSCAPE2.0 (or ANIMEXTS1.0) application block: its first sub-block is
// the identifier, its second 1 and the count, little-endian.
bool is_loop_block(const GifByteType* block) {
  return block && block[0] == 11 &&
         (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 ||
          std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
}

// What a walk over the file's blocks finds, the pixels left compressed: the frames, and the loop
// count of an application block that most writers put before the first frame but that may stand
// anywhere.
struct Walk {
  uint64_t frames = 0;
  uint32_t loop_count = 0;
};

Walk walk_blocks(ByteView data) {
  GifMemoryInput input{data.data(), data.size(), 0};
  GifHandle gif = open_gif(&input);
  Walk walk;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) break;
    if (record == TERMINATE_RECORD_TYPE) break;
    GifByteType* block = nullptr;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) break;
      const bool loop = code == APPLICATION_EXT_FUNC_CODE && is_loop_block(block);
      bool first = true;
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return walk;
        if (loop && first && block && block[0] >= 3 && block[1] == 1) {
          walk.loop_count = uint32_t(block[2]) | uint32_t(block[3]) << 8;
        }
        first = false;
      }
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      int code_size = 0;
      if (DGifGetImageDesc(gif.get()) == GIF_ERROR ||
          DGifGetCode(gif.get(), &code_size, &block) == GIF_ERROR) {
        break;
      }
      ++walk.frames;
      while (block) {
        if (DGifGetCodeNext(gif.get(), &block) == GIF_ERROR) return walk;
      }
    }
  }
  return walk;
}

class GifFrameReader final : public FrameReader {
 public:
  GifFrameReader(ByteView data, const LoadOptions& options, uint64_t max_frame_pixels)
      : input_{data.data(), data.size(), 0}, options_(options) {
    const Walk walk = walk_blocks(data);
    const uint64_t frames = walk.frames;
    info_.loop_count = walk.loop_count;
    gif_ = open_gif(&input_);
    if (gif_->SWidth <= 0 || gif_->SHeight <= 0) throw_invalid(kFormat, "empty logical screen");
    info_.width = gif_->SWidth;
    info_.height = gif_->SHeight;
    LoadBudget budget(options_, kFormat);
    budget.admit(uint64_t(info_.width), uint64_t(info_.height));
    if (frames == 0) throw_invalid(kFormat, "no picture in the file");
    if (frames > max_frame_pixels / (uint64_t(info_.width) * uint64_t(info_.height))) {
      throw_out_of_memory(kFormat, "too many frames (" + std::to_string(frames) + " of " +
                                       std::to_string(info_.width) + " x " +
                                       std::to_string(info_.height) + ")");
    }
    // The canvas, and the copy a "restore to previous" frame needs, are what the reader holds.
    budget.spend(size_t(info_.width) * size_t(info_.height) * 4 * 2);
    canvas_ = Raster::allocate(info_.width, info_.height, PixelFormat::kRgba32,
                               options_.max_raster_bytes, kFormat);
  }

  const AnimationInfo& info() const override { return info_; }

  bool next(AnimationFrame& frame) override {
    if (done_) return false;
    dispose_previous();
    int transparent = NO_TRANSPARENT_COLOR;
    int disposal = DISPOSAL_UNSPECIFIED;
    int delay = 0;
    for (;;) {
      GifRecordType record;
      if (DGifGetRecordType(gif_.get(), &record) == GIF_ERROR) return end_or_fail();
      if (record == TERMINATE_RECORD_TYPE) return end_or_fail();
      if (record == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_.get(), &code, &block) == GIF_ERROR) return end_or_fail();
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
          GraphicsControlBlock gcb;
          if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
            transparent = gcb.TransparentColor;
            disposal = gcb.DisposalMode;
            delay = gcb.DelayTime;
          }
        }
        while (block) {
          if (DGifGetExtensionNext(gif_.get(), &block) == GIF_ERROR) return end_or_fail();
        }
        continue;
      }
      if (record == IMAGE_DESC_RECORD_TYPE) break;
    }
    if (DGifGetImageDesc(gif_.get()) == GIF_ERROR) return end_or_fail();
    const GifImageDesc desc = gif_->Image;
    const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
    if (!colors || colors->ColorCount <= 0) {
      if (shown_ == 0) throw_invalid(kFormat, "no colour table");
      return finish();
    }
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) {
      if (shown_ == 0) throw_invalid(kFormat, "empty frame");
      return finish();
    }
    // The frame's area on the canvas; a part outside it is drawn nowhere.
    const int32_t x0 = std::min<int32_t>(desc.Left, info_.width);
    const int32_t y0 = std::min<int32_t>(desc.Top, info_.height);
    const int32_t x1 = std::min<int32_t>(desc.Left + desc.Width, info_.width);
    const int32_t y1 = std::min<int32_t>(desc.Top + desc.Height, info_.height);
    if (disposal == DISPOSE_PREVIOUS) {
      saved_ = Raster::allocate_for_overwrite(info_.width, info_.height, PixelFormat::kRgba32,
                                              options_.max_raster_bytes, kFormat);
      std::memcpy(saved_.pixels.data(), canvas_.pixels.data(), canvas_.pixels.size());
    }
    line_.resize(size_t(desc.Width));
    // Rows come in the four passes of an interlaced frame, or in order.
    static constexpr int32_t kStart[4] = {0, 4, 2, 1};
    static constexpr int32_t kStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int32_t start = desc.Interlace ? kStart[pass] : 0;
      const int32_t step = desc.Interlace ? kStep[pass] : 1;
      for (int32_t r = start; r < desc.Height; r += step) {
        if (stop_requested(options_)) throw ELoadStopped();
        if (DGifGetLine(gif_.get(), line_.data(), desc.Width) == GIF_ERROR) {
          if (shown_ == 0) fail_with_gif_error(gif_->Error);
          // A later frame cut short is shown as far as it came, and ends the animation.
          done_ = true;
          r = desc.Height;
          pass = passes;
          break;
        }
        const int32_t y = desc.Top + r;
        if (y >= y1) continue;
        uint8_t* out = canvas_.row(y) + size_t(x0) * 4;
        for (int32_t x = x0; x < x1; ++x, out += 4) {
          const int index = line_[size_t(x - desc.Left)];
          if (index == transparent) continue;
          if (index >= colors->ColorCount) {
            out[3] = 0;  // an index past the table shows nothing, as browsers do
            continue;
          }
          const GifColorType& c = colors->Colors[index];
          out[0] = c.Red;
          out[1] = c.Green;
          out[2] = c.Blue;
          out[3] = 255;
        }
      }
    }
    frame.canvas = Raster::allocate_for_overwrite(info_.width, info_.height, PixelFormat::kRgba32,
                                                  options_.max_raster_bytes, kFormat);
    std::memcpy(frame.canvas.pixels.data(), canvas_.pixels.data(), canvas_.pixels.size());
    frame.delay_ms = uint32_t(delay < 2 ? 10 : delay) * 10;
    pending_ = {disposal, x0, y0, x1, y1};
    ++shown_;
    return true;
  }

 private:
  struct Disposal {
    int method = DISPOSAL_UNSPECIFIED;
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };

  // What the frame shown last leaves for the next one.
  void dispose_previous() {
    if (pending_.method == DISPOSE_BACKGROUND) {
      for (int32_t y = pending_.y0; y < pending_.y1; ++y) {
        std::memset(canvas_.row(y) + size_t(pending_.x0) * 4, 0,
                    size_t(pending_.x1 - pending_.x0) * 4);
      }
    } else if (pending_.method == DISPOSE_PREVIOUS && !saved_.empty()) {
      std::swap(canvas_, saved_);
      saved_ = Raster();
    }
    pending_ = Disposal{};
  }

  bool end_or_fail() {
    if (shown_ == 0) fail_with_gif_error(gif_->Error);
    return finish();
  }
  bool finish() {
    done_ = true;
    return false;
  }

  GifMemoryInput input_;
  LoadOptions options_;
  GifHandle gif_;
  AnimationInfo info_;
  Raster canvas_;
  Raster saved_;
  Disposal pending_;
  std::vector<GifPixelType> line_;
  uint64_t shown_ = 0;
  bool done_ = false;
};

}  // namespace

std::unique_ptr<FrameReader> read_gif_frames(ByteView data, const LoadOptions& options,
                                             uint64_t max_frame_pixels) {
  return std::make_unique<GifFrameReader>(data, options, max_frame_pixels);
}

}  // namespace velmora
