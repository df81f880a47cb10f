// SPDX-License-Identifier: GPL-3.0-or-later
// A photo to 800 x 600 the fast way (the JPEG decoded at the reduced scale its hint allows, then
// the stretch to the exact size) against the exact way (the full-size decode, then the stretch),
// and against the codec floor, `djpeg -dct int -outfile /dev/null FILE` run as a process less its
// start-up (djpeg on a 1 x 1 file), in one run, alternating, with repeats, on photo-like JPEGs of
// 12 and 24 megapixels at quality 90. Medians, ratios, and the PSNR of the fast result against
// the exact one (goal: at least 40 dB).
// Usage: bench_scaled_decode [ROUNDS]   (default 9)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "picture/decoders.h"
#include "picture/stretch.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using bench::median;
using bench::ms_of;
using bench::run_process;

constexpr int kTargetWidth = 800;
constexpr int kTargetHeight = 600;
constexpr int kDefaultRounds = 9;

volatile uint8_t g_sink;

double djpeg_ms(const std::string& path) {
  bool ok = true;
  const double ms =
      ms_of([&] { ok = run_process({"djpeg", "-dct", "int", "-outfile", "/dev/null", path}); });
  if (!ok) {
    std::fprintf(stderr, "djpeg failed on %s (is libjpeg-turbo-progs installed?)\n", path.c_str());
    std::exit(1);
  }
  return ms;
}

void one_size(const test::TempDir& dir, int w, int h, int rounds, const std::string& tiny) {
  const std::string path = dir.file("photo_" + std::to_string(w) + ".jpg");
  const test::Bytes jpeg = test::make_jpeg(test::photo_like(w, h), 90);
  test::write_file(path, jpeg);
  const ByteView file(jpeg.data(), jpeg.size());
  LoadOptions hinted;
  hinted.decode_hint_width = kTargetWidth;
  hinted.decode_hint_height = kTargetHeight;

  std::vector<double> exact, fast, fast_decode, floor, start;
  Raster exact_out, fast_out;
  int decoded_w = 0, decoded_h = 0;
  (void)djpeg_ms(path);  // warm-up: page cache, libraries
  for (int round = 0; round < rounds; ++round) {
    exact.push_back(ms_of([&] {
      exact_out = stretch_draw(decode_jpeg(file, LoadOptions{}), kTargetWidth, kTargetHeight);
    }));
    fast.push_back(ms_of([&] {
      Raster small;
      fast_decode.push_back(ms_of([&] { small = decode_jpeg(file, hinted); }));
      decoded_w = small.width;
      decoded_h = small.height;
      fast_out = stretch_draw(small, kTargetWidth, kTargetHeight);
    }));
    floor.push_back(djpeg_ms(path));
    start.push_back(djpeg_ms(tiny));
    g_sink = exact_out.pixels.data()[0] ^ fast_out.pixels.data()[0];
  }
  const double f = median(floor) - median(start);
  std::printf("%d x %d (%.0f megapixels) to %d x %d, medians of %d rounds\n", w, h,
              double(w) * h / 1e6, kTargetWidth, kTargetHeight, rounds);
  std::printf("  djpeg (codec floor)          %8.1f ms   1.00\n", f);
  std::printf("  exact: decode + stretch      %8.1f ms  %5.2f x floor\n", median(exact),
              median(exact) / f);
  std::printf("  fast: decode at %4d x %-4d  %8.1f ms  %5.2f x floor\n", decoded_w, decoded_h,
              median(fast_decode), median(fast_decode) / f);
  std::printf("  fast: decode + stretch       %8.1f ms  %5.2f x floor, %.2f x exact\n",
              median(fast), median(fast) / f, median(fast) / median(exact));
  std::printf("  PSNR fast against exact      %8.1f dB  (goal >= 40)\n\n", test::psnr(fast_out, exact_out));
}

int run(int rounds) {
  test::TempDir dir;
  const std::string tiny = dir.file("tiny.jpg");
  test::write_file(tiny, test::make_jpeg(test::photo_like(1, 1), 90));
  one_size(dir, 4000, 3000, rounds, tiny);
  one_size(dir, 6000, 4000, rounds, tiny);
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : velmora::kDefaultRounds;
  return velmora::run(rounds > 0 ? rounds : velmora::kDefaultRounds);
}
