#include "fuzz/fuzz_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzz::fuzz_single<velmora::decode_raw>(data, size);
  // The same file developed at half size where its sensor allows, for a hint chosen from its last
  // byte, as a program that stretches to a small size loads it.
  try {
    velmora::LoadOptions options = velmora::fuzz::fuzz_options();
    options.apply_orientation = true;
    const int hint = size > 0 ? data[size - 1] : 0;
    options.decode_hint_for = [hint](int32_t, int32_t) { return velmora::DecodeHint{hint, hint}; };
    velmora::Raster img = velmora::decode_raw(velmora::ByteView(data, size), options);
    velmora::fuzz::exercise(img);
  } catch (const velmora::Exception&) {
  }
  return 0;
}
