// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/fuzz_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzz::fuzz_single<velmora::decode_jpeg>(data, size);
  // The same file turned upright and converted to sRGB by its profile while it decodes, at a
  // reduced scale chosen from its last byte (a hint of 0 to 255 pixels a side), as a program
  // that stretches to a small size loads it.
  try {
    velmora::LoadOptions options = velmora::fuzz::fuzz_options();
    options.apply_orientation = true;
    options.convert_to_srgb = true;
    const int hint = size > 0 ? data[size - 1] : 0;
    options.decode_hint_width = hint;
    options.decode_hint_height = hint / 2;
    velmora::Raster img = velmora::decode_jpeg(velmora::ByteView(data, size), options);
    velmora::fuzz::exercise(img);
  } catch (const velmora::Exception&) {
  }
  return 0;
}
