// SPDX-License-Identifier: GPL-3.0-or-later
// The steps a camera photo takes after decoding, as fractions of the decode of the same photo,
// measured in one run, alternating, with repeats, on a 12-megapixel photo-like JPEG:
//   1. turning it upright by its orientation after the decode, in a second pass: a half turn (3)
//      and a quarter turn (6);
//   2. turning it while it decodes (the decoder's rows placed as orientation 3 and 6 put them):
//      the decode of the oriented file against the plain decode (goal: at most 5 % more).
// Times are the processor time of the benchmark's thread (the machine is shared, and waiting for
// a core is not the work measured). Usage: bench_photo_steps [ROUNDS]   (default 7)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_util.h"
#include "picture/decoders.h"
#include "picture/orientation.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using bench::median;
using bench::cpu_ms_of;

volatile uint8_t g_sink;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

int run(int rounds) {
  const test::Bytes jpeg = test::make_jpeg(test::photo_like(kWidth, kHeight), 90);
  const test::Bytes half_file = test::with_exif_orientation(jpeg, 3);
  const test::Bytes quarter_file = test::with_exif_orientation(jpeg, 6);
  const ByteView file(jpeg.data(), jpeg.size());
  const size_t limit = size_t{1} << 30;
  LoadOptions upright;
  upright.apply_orientation = true;

  std::vector<double> decode, half, quarter, half_decode, quarter_decode;
  for (int round = 0; round < rounds; ++round) {
    Raster r;
    decode.push_back(cpu_ms_of([&] { r = decode_jpeg(file, LoadOptions{}); }));
    half.push_back(cpu_ms_of([&] { apply_orientation(r, 3, limit); }));
    quarter.push_back(cpu_ms_of([&] { apply_orientation(r, 6, limit); }));
    g_sink = r.pixels.data()[0];
    half_decode.push_back(cpu_ms_of([&] {
      r = decode_jpeg(ByteView(half_file.data(), half_file.size()), upright);
    }));
    g_sink = r.pixels.data()[0];
    quarter_decode.push_back(cpu_ms_of([&] {
      r = decode_jpeg(ByteView(quarter_file.data(), quarter_file.size()), upright);
    }));
    g_sink = r.pixels.data()[0];
  }
  const double d = median(decode);
  std::printf("12-megapixel JPEG, medians of %d rounds, processor time\n", rounds);
  std::printf("  decode                      %8.1f ms\n", d);
  std::printf("after the decode, a second pass:\n");
  std::printf("  half turn (orientation 3)   %8.1f ms  %5.1f %% of the decode\n", median(half),
              100 * median(half) / d);
  std::printf("  quarter turn (orientation 6)%8.1f ms  %5.1f %% of the decode\n", median(quarter),
              100 * median(quarter) / d);
  std::printf("turned while decoding (goal: at most 5 %% more than the decode):\n");
  std::printf("  decode as orientation 3     %8.1f ms  %+5.1f %%\n", median(half_decode),
              100 * (median(half_decode) / d - 1));
  std::printf("  decode as orientation 6     %8.1f ms  %+5.1f %%\n", median(quarter_decode),
              100 * (median(quarter_decode) / d - 1));
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  return velmora::run(rounds > 0 ? rounds : 7);
}
