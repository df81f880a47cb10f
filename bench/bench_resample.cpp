// The filters beside their references, in one run, alternating, with repeats, on a 12-megapixel
// photo-like picture taken to 800 x 600:
//   1. each filter against decoding that picture's JPEG (goals: Lanczos-3 <= 0.15 of the decode,
//      linear light <= 0.25);
//   2. Pillow's LANCZOS (timed inside its own process, on the same pixels) and `vips resize`
//      (a process: its time less the same process copying the picture without resizing);
//   3. quality: PSNR of each filter against the double-precision resampler of the same kernel
//      (goal >= 50 dB).
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "picture/decoders.h"
#include "picture/resample.h"
#include "tests/support/resample_reference.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace velmora {
namespace {

using bench::median;
using bench::ms_of;

volatile uint8_t g_sink;

// Runs ARGS, returns its standard output; aborts when it fails.
std::string run_process(std::vector<std::string> args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return out;
}

bool have(const char* command) {
  return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

void write_ppm(const std::string& path, const Raster& img) {
  std::string header = "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
  test::Bytes bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), img.pixels.data(), img.pixels.data() + img.pixels.size());
  test::write_file(path, bytes);
}

double psnr(const std::vector<int>& expected, const Raster& got) {
  double squares = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const double d = expected[i] - int(got.pixels.data()[i]);
    squares += d * d;
  }
  if (squares == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 / (squares / double(expected.size())));
}

struct Method {
  const char* name;
  ResampleSettings settings;
  double goal;  // of the decode; 0: none
  std::vector<double> ms;
};

int run() {
  constexpr int kWidth = 4000, kHeight = 3000, kOutW = 800, kOutH = 600, kRepeats = 11;
  test::RawPixels raw = test::photo_like(kWidth, kHeight, 3, 1);
  const test::Bytes jpeg = test::make_jpeg(raw, 90);
  const Raster picture = decode_jpeg(ByteView(jpeg.data(), jpeg.size()), LoadOptions{});
  std::printf("picture: %d x %d, JPEG at quality 90: %zu bytes; to %d x %d\n", kWidth, kHeight,
              jpeg.size(), kOutW, kOutH);

  std::vector<Method> methods = {
      {"area (the default)", {}, 0, {}},
      {"Lanczos-3", {Filter::kLanczos3, false, 0}, 0.15, {}},
      {"Catmull-Rom", {Filter::kCatmullRom, false, 0}, 0, {}},
      {"Lanczos-3 in linear light", {Filter::kLanczos3, true, 0}, 0.25, {}},
      {"area in linear light", {Filter::kArea, true, 0}, 0.25, {}},
      {"Lanczos-3, sharpened", {Filter::kLanczos3, false, kDefaultSharpen}, 0, {}},
  };
  std::vector<double> decode_ms;
  for (int i = 0; i < kRepeats; ++i) {
    decode_ms.push_back(ms_of([&] {
      g_sink = decode_jpeg(ByteView(jpeg.data(), jpeg.size()), LoadOptions{}).pixels.data()[0];
    }));
    for (Method& m : methods) {
      m.ms.push_back(ms_of([&] { g_sink = resample(picture, kOutW, kOutH, m.settings).pixels.data()[0]; }));
    }
  }
  const double decode = median(decode_ms);
  std::printf("1. decode_jpeg: median %.2f ms\n", decode);
  for (const Method& m : methods) {
    std::printf("   %-28s median %7.2f ms, %.3f of the decode", m.name, median(m.ms), median(m.ms) / decode);
    if (m.goal > 0) std::printf(" (goal <= %.2f)", m.goal);
    std::printf("\n");
  }

  // 2. The resizers people use, on the same decoded pixels.
  test::TempDir dir;
  const std::string ppm = dir.file("picture.ppm");
  write_ppm(ppm, picture);
  const std::string python = "/usr/bin/python3";
  if (std::system((python + " -c 'import PIL' 2>/dev/null").c_str()) == 0) {
    const std::string script =
        "import sys, time, statistics\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]); im.load()\n"
        "ts = []\n"
        "for _ in range(" + std::to_string(kRepeats) + "):\n"
        "    t = time.perf_counter(); im.resize((" + std::to_string(kOutW) + ", " +
        std::to_string(kOutH) + "), Image.LANCZOS); ts.append(time.perf_counter() - t)\n"
        "print(statistics.median(ts) * 1000)\n";
    const double pillow = std::atof(run_process({python, "-c", script, ppm}).c_str());
    std::printf("2. Pillow LANCZOS (in its process): median %.2f ms, %.3f of the decode; "
                "Lanczos-3 here / Pillow = %.3f\n",
                pillow, pillow / decode, median(methods[1].ms) / pillow);
  } else {
    std::printf("2. Pillow (python3-pil) is not installed: skipped\n");
  }
  if (have("vips")) {
    const std::string in = dir.file("picture.v"), out = dir.file("out.v");
    run_process({"vips", "copy", ppm, in});
    std::vector<double> resize_ms, copy_ms;
    const std::string hscale = std::to_string(double(kOutW) / kWidth);
    const std::string vscale = std::to_string(double(kOutH) / kHeight);
    for (int i = 0; i < kRepeats; ++i) {
      resize_ms.push_back(ms_of([&] {
        run_process({"vips", "resize", in, out, hscale, "--vscale", vscale, "--kernel", "lanczos3"});
      }));
      copy_ms.push_back(ms_of([&] { run_process({"vips", "copy", in, out}); }));
    }
    const double net = median(resize_ms) - median(copy_ms);
    std::printf("   vips resize --kernel lanczos3 (a process): median %.2f ms, less vips copy of the "
                "same file (%.2f ms): %.2f ms, %.3f of the decode\n",
                median(resize_ms), median(copy_ms), net, net / decode);
  } else {
    std::printf("   vips (libvips-tools) is not installed: skipped\n");
  }

  // 3. Quality against the double-precision resampler of the same kernel.
  std::printf("3. PSNR against the double-precision reference of the same kernel (goal >= 50 dB):\n");
  for (size_t i = 1; i < 5; ++i) {
    const Method& m = methods[i];
    const Raster got = resample(picture, kOutW, kOutH, m.settings);
    const std::vector<int> expected = test::reference_resample(
        picture, kOutW, kOutH, m.settings.filter, m.settings.linear_light, false);
    std::printf("   %-28s %.1f dB\n", m.name, psnr(expected, got));
  }
  return 0;
}

}  // namespace
}  // namespace velmora

int main() { return velmora::run(); }
