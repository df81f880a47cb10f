// SPDX-License-Identifier: GPL-3.0-or-later
// giflib reading from memory, for the GIF decoder and the GIF frame reader: the input, its read
// callback and the error every reader reports the same way.
#pragma once

#include <gif_lib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora {

struct GifMemoryInput {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// giflib asks for N bytes; at the end of the file it gets fewer and reports a read error itself.
// Nothing is thrown through giflib's frames.
extern "C" int gif_read_memory(GifFileType* gif, GifByteType* out, int n);

struct GifCloser {
  void operator()(GifFileType* gif) const noexcept {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// Opens INPUT (which must outlive the handle); throws as fail_with_gif_error does.
GifHandle open_gif(GifMemoryInput* input);

// Throws giflib's ERROR as a load failure: EOutOfMemory, or EInvalidGraphic("gif: ...").
[[noreturn]] void fail_with_gif_error(int error);

}  // namespace velmora
