// SPDX-License-Identifier: GPL-3.0-or-later
// The stretch and the JPEG encoder beside their references, in one run, alternating, with
// repeats, on a 12-megapixel photo-like picture:
//   1. stretching 4000 x 3000 to 800 x 600 against decoding that picture's JPEG (goal <= 0.10),
//      on the kernel chosen for this processor and on each kernel it can run;
//   2. the equal-size copy against a plain memcpy of the same bytes (GB/s of both);
//   3. encoding 800 x 600 with encode_jpeg against the reference encoder cjpeg (goal <= 1.05),
//      timed in-process with libjpeg at the same settings, and as a process less its start-up
//      (cjpeg on a 1 x 1 picture).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/bench_util.h"
#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/jpeg_encoder.h"
#include "picture/stretch.h"
#include "picture/stretch_separable.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace velmora {
namespace {

using bench::median;
using bench::ms_of;

using Clock = std::chrono::steady_clock;

// Keeps the optimiser from dropping a result.
volatile uint8_t g_sink;

// Decoding as the program's decoder does it (RGB, accurate DCT, fancy upsampling), for when
// decode_jpeg is not built yet.
void decode_with_libjpeg(const test::Bytes& file, std::vector<uint8_t>& out) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&cinfo);
  const size_t stride = size_t(cinfo.output_width) * 3;
  out.resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data() + size_t(cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

bool cjpeg_available() { return std::system("command -v cjpeg >/dev/null 2>&1") == 0; }

void run_cjpeg(const std::string& in, const std::string& out) {
  std::vector<std::string> args = {"cjpeg", "-quality", "75", "-baseline", "-dct", "int", "-outfile", out, in};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "cjpeg", nullptr, nullptr, argv.data(), environ) != 0) std::abort();
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void write_ppm(const std::string& path, const Raster& img) {
  std::string header = "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
  test::Bytes bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), img.pixels.data(), img.pixels.data() + img.pixels.size());
  test::write_file(path, bytes);
}

int run() {
  constexpr int kWidth = 4000, kHeight = 3000, kRepeats = 15;
  test::RawPixels raw = test::photo_like(kWidth, kHeight, 3, 1);
  const test::Bytes jpeg = test::make_jpeg(raw, 90);
  const Raster picture = test::image_from(kWidth, kHeight, PixelFormat::kRgb24, raw.data);
  std::printf("picture: %d x %d, JPEG at quality 90: %zu bytes\n", kWidth, kHeight, jpeg.size());

  // 1. Stretch to 800 x 600 against the decode of the same picture.
  bool own_decoder = true;
  try {
    decode_jpeg(ByteView(jpeg.data(), jpeg.size()), LoadOptions{});
  } catch (const Exception&) {
    own_decoder = false;
  }
  std::vector<uint8_t> decoded;
  std::vector<double> stretch_ms, decode_ms;
  for (int i = 0; i < kRepeats; ++i) {
    stretch_ms.push_back(ms_of([&] { g_sink = stretch_draw(picture, 800, 600).pixels.data()[0]; }));
    decode_ms.push_back(ms_of([&] {
      if (own_decoder) {
        g_sink = decode_jpeg(ByteView(jpeg.data(), jpeg.size()), LoadOptions{}).pixels.data()[0];
      } else {
        decode_with_libjpeg(jpeg, decoded);
        g_sink = decoded[0];
      }
    }));
  }
  const double stretch = median(stretch_ms), decode = median(decode_ms);
  std::printf("1. stretch 4000x3000 -> 800x600: median %.2f ms; decode (%s): median %.2f ms; "
              "ratio %.3f (goal <= 0.10)\n",
              stretch, own_decoder ? "decode_jpeg" : "libjpeg directly, decode_jpeg not built",
              decode, stretch / decode);

  // Each kernel this processor can run, on the same stretch.
  for (const stretch::Kernel* kernel : stretch::runnable_kernels()) {
    std::vector<double> ms;
    for (int i = 0; i < kRepeats; ++i) {
      ms.push_back(ms_of([&] {
        g_sink = stretch::stretch_draw_using(*kernel, picture, 800, 600).pixels.data()[0];
      }));
    }
    std::printf("   kernel %-5s: median %.2f ms, ratio %.3f to the decode\n", kernel->name, median(ms),
                median(ms) / decode);
  }

  // 2. The equal-size copy against memcpy, both into a freshly allocated raster and memcpy also
  // into a raster already in memory.
  const double bytes = double(picture.pixels.size());
  std::vector<double> copy_ms, memcpy_fresh_ms, memcpy_warm_ms;
  PixelBuffer warm = PixelBuffer::zeroed(picture.pixels.size());
  std::memset(warm.data(), 1, warm.size());
  for (int i = 0; i < kRepeats; ++i) {
    copy_ms.push_back(ms_of([&] { g_sink = stretch_draw(picture, kWidth, kHeight).pixels.data()[7]; }));
    memcpy_fresh_ms.push_back(ms_of([&] {
      PixelBuffer fresh = PixelBuffer::zeroed(picture.pixels.size());
      std::memcpy(fresh.data(), picture.pixels.data(), picture.pixels.size());
      g_sink = fresh.data()[7];
    }));
    memcpy_warm_ms.push_back(ms_of([&] {
      std::memcpy(warm.data(), picture.pixels.data(), picture.pixels.size());
      g_sink = warm.data()[7];
    }));
  }
  auto gbs = [&](double ms) { return bytes / (ms * 1e-3) / 1e9; };
  std::printf("2. equal-size copy (36 MB): stretch_draw %.2f ms = %.2f GB/s; memcpy into a new "
              "raster %.2f ms = %.2f GB/s; memcpy into a raster in memory %.2f ms = %.2f GB/s\n",
              median(copy_ms), gbs(median(copy_ms)), median(memcpy_fresh_ms),
              gbs(median(memcpy_fresh_ms)), median(memcpy_warm_ms), gbs(median(memcpy_warm_ms)));

  // 3. Encoding 800 x 600.
  const Raster small = stretch_draw(picture, 800, 600);
  test::RawPixels small_raw;
  small_raw.width = 800;
  small_raw.height = 600;
  small_raw.channels = 3;
  small_raw.data.assign(small.pixels.data(), small.pixels.data() + small.pixels.size());
  const bool with_cjpeg = cjpeg_available();
  test::TempDir dir;
  const std::string ppm = dir.file("small.ppm"), tiny = dir.file("tiny.ppm"), out = dir.file("out.jpg");
  write_ppm(ppm, small);
  write_ppm(tiny, Raster::allocate(1, 1, PixelFormat::kRgb24, 3));
  std::vector<double> encode_ms, libjpeg_ms, cjpeg_ms, cjpeg_start_ms;
  size_t encoded_size = 0;
  // Encoding takes about a millisecond, a process start several: more repeats here.
  constexpr int kEncodeRepeats = 41;
  for (int i = 0; i < kEncodeRepeats; ++i) {
    encode_ms.push_back(ms_of([&] { encoded_size = encode_jpeg(small, JpegSettings{}).size(); }));
    libjpeg_ms.push_back(ms_of([&] { g_sink = test::make_jpeg(small_raw, 75)[3]; }));
    if (with_cjpeg) {
      cjpeg_ms.push_back(ms_of([&] { run_cjpeg(ppm, out); }));
      cjpeg_start_ms.push_back(ms_of([&] { run_cjpeg(tiny, out); }));
    }
  }
  const double encode = median(encode_ms), libjpeg = median(libjpeg_ms);
  std::printf("3. encode 800x600 (%zu bytes): encode_jpeg median %.2f ms; libjpeg in-process, same "
              "settings, median %.2f ms; ratio %.3f (goal <= 1.05)\n",
              encoded_size, encode, libjpeg, encode / libjpeg);
  if (with_cjpeg) {
    // The process also reads its PPM from a file and writes the JPEG to one.
    const double process = median(cjpeg_ms), start = median(cjpeg_start_ms);
    const double net = process - start;
    std::printf("   cjpeg as a process (file in, file out): median %.2f ms, less its start-up on 1x1 "
                "(%.2f ms): %.2f ms",
                process, start, net);
    if (net > 0) {
      std::printf("; ratio %.3f (goal <= 1.05)\n", encode / net);
    } else {
      std::printf("; below the spread of the start-up, no ratio\n");
    }
  } else {
    std::printf("   cjpeg is not on PATH: process comparison skipped\n");
  }
  return 0;
}

}  // namespace
}  // namespace velmora

int main() { return velmora::run(); }
