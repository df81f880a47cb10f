// SPDX-License-Identifier: GPL-3.0-or-later
// The filters beside their references, in one run of alternating rounds, on a 12-megapixel
// photo-like picture taken to 800 x 600. Every round times, one after another: decoding that
// picture's JPEG, each filter, Pillow's LANCZOS (inside a Python process, on the same pixels) and
// `vips resize` (a process, less the same process copying the picture). The machine is shared
// and noisy, so the figures are CPU time (of the timing thread, or of the child process), with
// the wall time beside them; medians over the rounds, and their ratios:
//   1. each filter against the decode (goals: Lanczos-3 <= 0.15 of the decode, linear light
//      <= 0.25);
//   2. Lanczos-3 here against Pillow and vips, each on one thread;
//   3. quality: PSNR of each filter against the double-precision resampler of the same kernel
//      (goal >= 50 dB).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// CPU and wall milliseconds of one measurement.
struct Times {
  double cpu = 0;
  double wall = 0;
};

double thread_cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// F timed on this thread.
Times times_of(const std::function<void()>& f) {
  const double cpu = thread_cpu_ms();
  const double wall = ms_of(f);
  return {thread_cpu_ms() - cpu, wall};
}

// Runs ARGS (with ENV added to the environment), returns its standard output and the CPU time
// (user and system) and wall time it took; aborts when it fails.
std::string run_process(std::vector<std::string> args, Times* spent = nullptr,
                        const std::vector<std::string>& env = {}) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text(env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(pipe_fds[0]);
  int status = 0;
  struct rusage usage = {};
  wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  if (spent) {
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    spent->cpu = ms(usage.ru_utime) + ms(usage.ru_stime);
    spent->wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  return out;
}

struct Series {
  std::vector<double> cpu, wall;
  void add(Times t) {
    cpu.push_back(t.cpu);
    wall.push_back(t.wall);
  }
  double median_cpu() const { return median(cpu); }
  double median_wall() const { return median(wall); }
};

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
  Series times;
};

int run() {
  constexpr int kWidth = 4000, kHeight = 3000, kOutW = 800, kOutH = 600, kRounds = 11;
  test::RawPixels raw = test::photo_like(kWidth, kHeight, 3, 1);
  const test::Bytes jpeg = test::make_jpeg(raw, 90);
  const Raster picture = decode_jpeg(ByteView(jpeg.data(), jpeg.size()), LoadOptions{});
  std::printf("picture: %d x %d, JPEG at quality 90: %zu bytes; to %d x %d; %d alternating rounds\n",
              kWidth, kHeight, jpeg.size(), kOutW, kOutH, kRounds);

  std::vector<Method> methods = {
      {"area (the default)", {}, 0, {}},
      {"Lanczos-3", {Filter::kLanczos3, false, 0}, 0.15, {}},
      {"Catmull-Rom", {Filter::kCatmullRom, false, 0}, 0, {}},
      {"Lanczos-3 in linear light", {Filter::kLanczos3, true, 0}, 0.25, {}},
      {"area in linear light", {Filter::kArea, true, 0}, 0.25, {}},
      {"Lanczos-3, sharpened", {Filter::kLanczos3, false, kDefaultSharpen}, 0, {}},
  };

  // The references, on the same decoded pixels.
  test::TempDir dir;
  const std::string ppm = dir.file("picture.ppm");
  write_ppm(ppm, picture);
  const std::string python = "/usr/bin/python3";
  const bool pillow = std::system((python + " -c 'import PIL' 2>/dev/null").c_str()) == 0;
  // One resize inside the process, timed there: its thread's CPU time and the wall time.
  const std::string script =
      "import sys, time\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]); im.load()\n"
      "c = time.thread_time(); t = time.perf_counter()\n"
      "im.resize((" + std::to_string(kOutW) + ", " + std::to_string(kOutH) + "), Image.LANCZOS)\n"
      "print((time.thread_time() - c) * 1000, (time.perf_counter() - t) * 1000)\n";
  const bool vips = have("vips");
  const std::string vin = dir.file("picture.v"), vout = dir.file("out.v");
  if (vips) run_process({"vips", "copy", ppm, vin});
  const std::string hscale = std::to_string(double(kOutW) / kWidth);
  const std::string vscale = std::to_string(double(kOutH) / kHeight);
  // vips on one thread, as the filters here run.
  const std::vector<std::string> one_thread = {"VIPS_CONCURRENCY=1"};

  Series decode, pillow_times, vips_resize, vips_copy;
  for (int round = 0; round < kRounds; ++round) {
    decode.add(times_of([&] {
      g_sink = decode_jpeg(ByteView(jpeg.data(), jpeg.size()), LoadOptions{}).pixels.data()[0];
    }));
    for (Method& m : methods) {
      m.times.add(times_of(
          [&] { g_sink = resample(picture, kOutW, kOutH, m.settings).pixels.data()[0]; }));
    }
    if (pillow) {
      Times t;
      std::sscanf(run_process({python, "-c", script, ppm}).c_str(), "%lf %lf", &t.cpu, &t.wall);
      pillow_times.add(t);
    }
    if (vips) {
      Times resize, copy;
      run_process({"vips", "resize", vin, vout, hscale, "--vscale", vscale, "--kernel", "lanczos3"},
                  &resize, one_thread);
      run_process({"vips", "copy", vin, vout}, &copy, one_thread);
      vips_resize.add(resize);
      vips_copy.add(copy);
    }
  }

  const double decode_cpu = decode.median_cpu();
  std::printf("1. decode_jpeg: median %.2f ms CPU (%.2f ms wall)\n", decode_cpu, decode.median_wall());
  for (const Method& m : methods) {
    std::printf("   %-28s median %7.2f ms CPU (%7.2f wall), %.3f of the decode", m.name,
                m.times.median_cpu(), m.times.median_wall(), m.times.median_cpu() / decode_cpu);
    if (m.goal > 0) std::printf(" (goal <= %.2f)", m.goal);
    std::printf("\n");
  }
  const double lanczos = methods[1].times.median_cpu();
  if (pillow) {
    std::printf("2. Pillow LANCZOS (timed in its process): median %.2f ms CPU (%.2f wall), %.3f of "
                "the decode; Lanczos-3 here / Pillow = %.3f\n",
                pillow_times.median_cpu(), pillow_times.median_wall(),
                pillow_times.median_cpu() / decode_cpu, lanczos / pillow_times.median_cpu());
  } else {
    std::printf("2. Pillow (python3-pil) is not installed: skipped\n");
  }
  if (vips) {
    const double net = vips_resize.median_cpu() - vips_copy.median_cpu();
    std::printf("   vips resize --kernel lanczos3 (a process, one thread): median %.2f ms CPU, less "
                "vips copy of the same file (%.2f ms CPU): %.2f ms, %.3f of the decode; Lanczos-3 "
                "here / vips = %.3f\n",
                vips_resize.median_cpu(), vips_copy.median_cpu(), net, net / decode_cpu,
                lanczos / net);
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
