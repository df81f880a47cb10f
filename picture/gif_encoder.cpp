// SPDX-License-Identifier: GPL-3.0-or-later
// Animated GIF files written with giflib, their palettes made by libimagequant: each frame gets
// the palette of at most 255 colours that serves it best, dithered, and index 255 stays free for
// transparency, which pixels with alpha below half take. Frames are written whole, each restored
// to the background when the frame after it has clear pixels (so that they show clear) and kept
// otherwise, with their delays in hundredths of a second and a
// NETSCAPE2.0 block for the loop count.
#include <gif_lib.h>
#include <libimagequant.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "picture/animation.h"
#include "picture/errors.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "gif";
constexpr int kTransparentIndex = 255;

extern "C" int gif_write_memory(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  if (n <= 0) return 0;
  try {
    out->insert(out->end(), data, data + n);
  } catch (...) {
    return 0;  // giflib reports a write error, which becomes EOutOfMemory below
  }
  return n;
}

struct AttrFree {
  void operator()(liq_attr* a) const noexcept { liq_attr_destroy(a); }
};
struct ImageFree {
  void operator()(liq_image* i) const noexcept { liq_image_destroy(i); }
};
struct ResultFree {
  void operator()(liq_result* r) const noexcept { liq_result_destroy(r); }
};
struct MapFree {
  void operator()(ColorMapObject* m) const noexcept { GifFreeMapObject(m); }
};

[[noreturn]] void fail(const std::string& what) { throw EEncodeError(std::string(kFormat) + ": " + what); }

// Closes the file on every path; its error, if any, is the caller's to report.
struct GifWriter {
  GifFileType* gif = nullptr;
  ~GifWriter() {
    int error = 0;
    if (gif) EGifCloseFile(gif, &error);
  }
  void check(int result, const char* what) {
    if (result == GIF_ERROR) {
      if (gif->Error == E_GIF_ERR_NOT_ENOUGH_MEM || gif->Error == E_GIF_ERR_WRITE_FAILED) {
        throw EOutOfMemory(std::string(kFormat) + ": out of memory");
      }
      fail(what);
    }
  }
};

}  // namespace

std::vector<uint8_t> encode_gif(const std::vector<AnimationFrame>& frames,
                                const GifWriteSettings& settings) {
  if (frames.empty()) fail("no frame to write");
  const int32_t w = frames.front().canvas.width, h = frames.front().canvas.height;
  if (w < 1 || h < 1 || w > 65535 || h > 65535) {
    fail("cannot write a picture of " + std::to_string(w) + " x " + std::to_string(h));
  }
  for (const AnimationFrame& f : frames) {
    if (f.canvas.width != w || f.canvas.height != h || f.canvas.format != PixelFormat::kRgba32) {
      fail("frames of different sizes");
    }
  }
  std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
  if (!attr) throw EOutOfMemory();
  liq_set_max_colors(attr.get(), kTransparentIndex);

  std::vector<uint8_t> out;
  GifWriter writer;
  int error = 0;
  writer.gif = EGifOpen(&out, gif_write_memory, &error);
  if (!writer.gif) throw EOutOfMemory();
  EGifSetGifVersion(writer.gif, frames.size() > 1);
  writer.check(EGifPutScreenDesc(writer.gif, w, h, 8, 0, nullptr), "screen");
  if (frames.size() > 1) {
    static const GifByteType kNetscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const uint32_t loops = std::min<uint32_t>(settings.loop_count, 65535);
    const GifByteType count[] = {1, GifByteType(loops & 0xff), GifByteType(loops >> 8)};
    writer.check(EGifPutExtensionLeader(writer.gif, APPLICATION_EXT_FUNC_CODE), "loop count");
    writer.check(EGifPutExtensionBlock(writer.gif, sizeof kNetscape, kNetscape), "loop count");
    writer.check(EGifPutExtensionBlock(writer.gif, sizeof count, count), "loop count");
    writer.check(EGifPutExtensionTrailer(writer.gif), "loop count");
  }
  // A frame with clear pixels must find the canvas clear under them: the frame before it is
  // restored to the background (every frame covers the whole canvas).
  std::vector<bool> has_clear(frames.size(), false);
  for (size_t k = 0; k < frames.size(); ++k) {
    const uint8_t* px = frames[k].canvas.pixels.data();
    for (size_t i = 0; i < size_t(w) * size_t(h) && !has_clear[k]; ++i) has_clear[k] = px[i * 4 + 3] < 128;
  }
  std::vector<uint8_t> indices(size_t(w) * size_t(h));
  for (size_t k = 0; k < frames.size(); ++k) {
    const AnimationFrame& f = frames[k];
    std::unique_ptr<liq_image, ImageFree> image(
        liq_image_create_rgba(attr.get(), f.canvas.pixels.data(), w, h, 0));
    if (!image) throw EOutOfMemory();
    liq_result* raw_result = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &raw_result) != LIQ_OK) fail("palette");
    std::unique_ptr<liq_result, ResultFree> result(raw_result);
    liq_set_dithering_level(result.get(), std::clamp(settings.dithering, 0.0f, 1.0f));
    if (liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size()) !=
        LIQ_OK) {
      fail("palette");
    }
    const liq_palette* palette = liq_get_palette(result.get());
    std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(256, nullptr));
    if (!map) throw EOutOfMemory();
    bool clear = false;
    for (int i = 0; i < 256; ++i) {
      GifColorType& c = map->Colors[i];
      c.Red = c.Green = c.Blue = 0;
      if (i < int(palette->count)) {
        c.Red = palette->entries[i].r;
        c.Green = palette->entries[i].g;
        c.Blue = palette->entries[i].b;
      }
    }
    // Pixels clear enough to be left out take the free index, whatever colour they mapped to.
    const uint8_t* px = f.canvas.pixels.data();
    for (size_t i = 0; i < indices.size(); ++i) {
      if (px[i * 4 + 3] < 128) {
        indices[i] = kTransparentIndex;
        clear = true;
      }
    }
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = k + 1 < frames.size() && has_clear[k + 1] ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = int(std::min<uint32_t>((f.delay_ms + 5) / 10, 65535));
    gcb.TransparentColor = clear ? kTransparentIndex : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    if (frames.size() > 1 || clear) {
      writer.check(EGifPutExtension(writer.gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext), "frame");
    }
    writer.check(EGifPutImageDesc(writer.gif, 0, 0, w, h, false, map.get()), "frame");
    for (int32_t y = 0; y < h; ++y) {
      writer.check(EGifPutLine(writer.gif, indices.data() + size_t(y) * size_t(w), w), "frame");
    }
  }
  const int closed = EGifCloseFile(writer.gif, &error);
  writer.gif = nullptr;
  if (closed == GIF_ERROR) fail("could not finish the file");
  return out;
}

}  // namespace velmora
