// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/fuzz_decode.h"

// Decodes each input as TIFF, then checks and stretches it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return velmora::fuzz::fuzz_single<velmora::decode_tiff>(data, size);
}
