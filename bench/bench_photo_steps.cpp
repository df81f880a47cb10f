// The steps a camera photo takes after decoding, as fractions of the decode of the same photo,
// measured in one run, alternating, with repeats, on a 12-megapixel photo-like JPEG:
//   1. turning it upright by its orientation: a half turn (3) and a quarter turn (6)
//      (goal: at most 5 % of the decode).
#include <cstdio>
#include <vector>

#include "bench/bench_util.h"
#include "picture/decoders.h"
#include "picture/orientation.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using bench::median;
using bench::ms_of;

volatile uint8_t g_sink;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kRounds = 7;

int run() {
  const test::Bytes jpeg = test::make_jpeg(test::photo_like(kWidth, kHeight), 90);
  const ByteView file(jpeg.data(), jpeg.size());
  const size_t limit = size_t{1} << 30;

  std::vector<double> decode, half, quarter;
  for (int round = 0; round < kRounds; ++round) {
    Raster r;
    decode.push_back(ms_of([&] { r = decode_jpeg(file, LoadOptions{}); }));
    half.push_back(ms_of([&] { apply_orientation(r, 3, limit); }));
    quarter.push_back(ms_of([&] { apply_orientation(r, 6, limit); }));
    g_sink = r.pixels.data()[0];
  }
  const double d = median(decode);
  std::printf("12-megapixel JPEG, medians of %d rounds\n", kRounds);
  std::printf("  decode                      %8.1f ms\n", d);
  std::printf("  half turn (orientation 3)   %8.1f ms  %5.1f %% of the decode (goal <= 5 %%)\n",
              median(half), 100 * median(half) / d);
  std::printf("  quarter turn (orientation 6)%8.1f ms  %5.1f %% of the decode (goal <= 5 %%)\n",
              median(quarter), 100 * median(quarter) / d);
  return 0;
}

}  // namespace
}  // namespace velmora

int main() { return velmora::run(); }
