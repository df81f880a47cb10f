// SPDX-License-Identifier: GPL-3.0-or-later
// GIF files, decoded with giflib: the first frame, placed on the file's logical screen. The raster
// is 8-bit RGB from the frame's colour table (or the global one); pixels of the transparent index
// of the frame's graphic control block, and any part of the screen the frame leaves uncovered, are
// masked. Later frames, comments and application blocks are not read.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "picture/checked.h"
#include "picture/decoders.h"
#include "picture/gif_io.h"
#include "picture/header.h"
#include "picture/load_budget.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "gif";

// The rows of an interlaced frame arrive in four passes (the GIF standard, appendix E).
std::vector<int32_t> row_order(int32_t height, bool interlaced) {
  std::vector<int32_t> order;
  order.reserve(size_t(height));
  if (!interlaced) {
    for (int32_t y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  static constexpr int32_t kStart[4] = {0, 4, 2, 1};
  static constexpr int32_t kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int32_t y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  }
  return order;
}

}  // namespace

extern "C" int gif_read_memory(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<GifMemoryInput*>(gif->UserData);
  if (n <= 0) return 0;
  const size_t count = std::min(size_t(n), in->size - in->pos);
  std::memcpy(out, in->data + in->pos, count);
  in->pos += count;
  return int(count);
}

void fail_with_gif_error(int error) {
  if (error == D_GIF_ERR_NOT_ENOUGH_MEM) throw EOutOfMemory();
  const char* text = GifErrorString(error);
  throw_invalid(kFormat, text ? text : "damaged file");
}

GifHandle open_gif(GifMemoryInput* input) {
  int error = 0;
  GifHandle gif(DGifOpen(input, gif_read_memory, &error));
  if (!gif) fail_with_gif_error(error);
  return gif;
}

Raster decode_gif(ByteView data, const LoadOptions& options) {
  GifMemoryInput input{data.data(), data.size(), 0};
  GifHandle guard = open_gif(&input);
  GifFileType* gif = guard.get();

  int transparent_index = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) fail_with_gif_error(gif->Error);
    if (record == TERMINATE_RECORD_TYPE) throw_invalid(kFormat, "no picture in the file");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) fail_with_gif_error(gif->Error);
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
          transparent_index = gcb.TransparentColor;
        }
      }
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) fail_with_gif_error(gif->Error);
      }
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) fail_with_gif_error(gif->Error);

  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!colors || colors->ColorCount <= 0) throw_invalid(kFormat, "no colour table");
  if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
    throw_invalid(kFormat, "empty frame");
  }
  // A screen smaller than its first frame is a common writer's slip that viewers forgive: the
  // picture grows to hold the whole frame. Sides are 16-bit, so no sum overflows.
  const int32_t width = std::max<int32_t>(gif->SWidth, frame.Left + frame.Width);
  const int32_t height = std::max<int32_t>(gif->SHeight, frame.Top + frame.Height);
  Raster img = LoadBudget(options, kFormat).allocate(width, height, PixelFormat::kRgb24);
  img.bits_per_pixel = colors->BitsPerPixel;
  const bool covers = frame.Left == 0 && frame.Top == 0 && frame.Width == width &&
                      frame.Height == height;
  const bool has_transparent =
      transparent_index >= 0 && transparent_index < colors->ColorCount;
  if (has_transparent || !covers) {
    img.allocate_mask();
    std::memset(img.mask.data(), 1, img.mask.size());  // uncovered screen stays transparent
    img.transparency.masked = true;
  }

  // Every index's colour, looked up once: an index past the colour table has no colour and
  // stays black.
  uint8_t palette[256][3] = {};
  for (int i = 0; i < std::min(colors->ColorCount, 256); ++i) {
    palette[i][0] = colors->Colors[i].Red;
    palette[i][1] = colors->Colors[i].Green;
    palette[i][2] = colors->Colors[i].Blue;
  }
  std::vector<GifPixelType> line(size_t(frame.Width));
  for (int32_t y : row_order(frame.Height, frame.Interlace)) {
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) fail_with_gif_error(gif->Error);
    uint8_t* out = img.row(frame.Top + y) + size_t(frame.Left) * 3;
    for (int32_t x = 0; x < frame.Width; ++x, out += 3) {
      std::memcpy(out, palette[line[size_t(x)]], 3);
    }
    if (!img.mask.empty()) {
      uint8_t* mask = img.mask_row(frame.Top + y) + frame.Left;
      for (int32_t x = 0; x < frame.Width; ++x) mask[x] = line[size_t(x)] == transparent_index;
    }
  }
  return img;
}

PictureHeader read_gif_header(ByteView data, const LoadOptions& options) {
  GifMemoryInput input{data.data(), data.size(), 0};
  GifHandle guard = open_gif(&input);
  GifFileType* gif = guard.get();
  PictureHeader h;
  h.colour = ColourModel::kPalette;
  h.frames = 0;
  // Every frame is counted by walking its blocks, its pixels left compressed. The first frame
  // gives the size as the decoder places it; a fault after it ends the count, as the decoder,
  // which reads only that frame, would not see it.
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
      if (h.frames == 0) fail_with_gif_error(gif->Error);
      break;
    }
    if (record == TERMINATE_RECORD_TYPE) {
      if (h.frames == 0) throw_invalid(kFormat, "no picture in the file");
      break;
    }
    bool damaged = false;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      damaged = DGifGetExtension(gif, &code, &block) == GIF_ERROR;
      while (!damaged && block) damaged = DGifGetExtensionNext(gif, &block) == GIF_ERROR;
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      damaged = DGifGetImageDesc(gif) == GIF_ERROR;
      if (!damaged && h.frames == 0) {
        const GifImageDesc& frame = gif->Image;
        const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (!colors || colors->ColorCount <= 0) throw_invalid(kFormat, "no colour table");
        if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
          throw_invalid(kFormat, "empty frame");
        }
        h.width = std::max<int32_t>(gif->SWidth, frame.Left + frame.Width);
        h.height = std::max<int32_t>(gif->SHeight, frame.Top + frame.Height);
        LoadBudget(options, kFormat).admit(uint64_t(h.width), uint64_t(h.height));
      }
      int code_size = 0;
      GifByteType* block = nullptr;
      if (!damaged) damaged = DGifGetCode(gif, &code_size, &block) == GIF_ERROR;
      while (!damaged && block) damaged = DGifGetCodeNext(gif, &block) == GIF_ERROR;
      if (!damaged || h.frames == 0) ++h.frames;
    }
    if (damaged) {
      if (h.frames == 0) fail_with_gif_error(gif->Error);
      break;
    }
  }
  return h;
}

}  // namespace velmora
