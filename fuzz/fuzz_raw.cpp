// SPDX-License-Identifier: GPL-3.0-or-later
// LibRaw's development of a camera raw file, in this process: the program runs it in a helper
// process of its own (raw_isolation.h), where the fuzzer would see neither the coverage of the
// decode nor a sanitizer's report, which the helper's end would turn into a plain load failure.
// Inputs that fail inside LibRaw itself are kept in findings/raw, not among the seeds.
#include "fuzz/fuzz_decode.h"
#include "picture/raw_develop.h"

namespace {

velmora::Raster develop(velmora::ByteView data, const velmora::LoadOptions& options) {
  return velmora::develop_raw(data, options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzz::fuzz_single<develop>(data, size);
  // The same file developed at half size where its sensor allows, for a hint chosen from its last
  // byte, as a program that stretches to a small size loads it.
  try {
    velmora::LoadOptions options = velmora::fuzz::fuzz_options();
    options.apply_orientation = true;
    const int hint = size > 0 ? data[size - 1] : 0;
    options.decode_hint_for = [hint](int32_t, int32_t) { return velmora::DecodeHint{hint, hint}; };
    velmora::Raster img = develop(velmora::ByteView(data, size), options);
    velmora::fuzz::exercise(img);
  } catch (const velmora::Exception&) {
  }
  return 0;
}
