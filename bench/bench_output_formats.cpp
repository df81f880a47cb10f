// SPDX-License-Identifier: GPL-3.0-or-later
// Encoding a 12-megapixel photo-like picture to each output format beside the format library's
// own command-line encoder at the same settings, in one run, alternating, with repeats:
//   WebP lossy and lossless against cwebp, AVIF against heif-enc (libheif with libaom), JPEG XL
//   lossy and lossless against cjxl (one thread, as here), JPEG against cjpeg, and PNG against
//   Pillow's PNG writer at the same zlib level (Debian ships no libpng encoder program).
// The figure is the ratio of the medians of CPU time (user + system, all threads: the encoders
// of AVIF run threads of their own), which the other builds on this machine disturb far less
// than wall time; wall times are printed beside. The tools' times include reading their input
// (a PPM, for heif-enc a PNG, which it decodes) and writing their file: a small part of an
// encoding of this size, which counts against the reference.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "picture/output_formats.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace velmora {
namespace {

using bench::median;

struct Times {
  double cpu_ms = 0;
  double wall_ms = 0;
};

double cpu_ms_of(const struct rusage& r) {
  return (double(r.ru_utime.tv_sec) + double(r.ru_stime.tv_sec)) * 1e3 +
         (double(r.ru_utime.tv_usec) + double(r.ru_stime.tv_usec)) / 1e3;
}

// ARGS as a child process, its output thrown away: its CPU time by wait4, and its wall time.
Times run_child(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0].c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Times t;
  t.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  t.cpu_ms = cpu_ms_of(usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return t;
}

// One encoding in this process: the CPU time of every thread of the process, and wall time.
Times run_here(const Raster& picture, const EncodeSettings& settings, size_t* bytes) {
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  *bytes = encode_picture(picture, settings).size();
  Times t;
  t.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  t.cpu_ms = cpu_ms_of(after) - cpu_ms_of(before);
  return t;
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int run() {
  constexpr int kWidth = 4000, kHeight = 3000;
  const test::RawPixels raw = test::photo_like(kWidth, kHeight, 3, 1);
  const Raster picture = test::image_from(kWidth, kHeight, PixelFormat::kRgb24, raw.data);
  test::TempDir dir;
  const std::string ppm = dir.file("in.ppm"), png = dir.file("in.png");
  {
    std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    test::Bytes bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), raw.data.begin(), raw.data.end());
    test::write_file(ppm, bytes);
    test::write_file(png, test::make_png(raw));
  }
  const std::string out = dir.file("out");
  const std::string pillow_script = dir.file("save_png.py");
  {
    const std::string code =
        "import sys, time\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]); im.load()\n"
        "im.save(sys.argv[2], compress_level=int(sys.argv[3]))\n";
    test::write_file(pillow_script, test::Bytes(code.begin(), code.end()));
  }

  struct Case {
    const char* name;
    EncodeSettings settings;
    const char* tool;  // the program that must be there
    std::vector<std::string> args;
    int rounds;
  };
  auto with = [](OutputFormat f, int quality, bool lossless, int speed, int level) {
    EncodeSettings s;
    s.format = f;
    s.quality = quality;
    s.lossless = lossless;
    s.speed = speed;
    s.compression_level = level;
    return s;
  };
  const std::vector<Case> cases = {
      {"JPEG q75 / cjpeg", with(OutputFormat::kJpeg, 75, false, 6, 6), "cjpeg",
       {"cjpeg", "-quality", "75", "-baseline", "-dct", "int", "-outfile", out + ".jpg", ppm}, 9},
      {"PNG level 6 / Pillow", with(OutputFormat::kPng, 75, false, 6, 6), "/usr/bin/python3",
       {"/usr/bin/python3", pillow_script, png, out + ".png", "6"}, 5},
      {"WebP q75 / cwebp", with(OutputFormat::kWebp, 75, false, 6, 6), "cwebp",
       {"cwebp", "-quiet", "-q", "75", ppm, "-o", out + ".webp"}, 7},
      {"WebP lossless / cwebp", with(OutputFormat::kWebp, 75, true, 6, 6), "cwebp",
       {"cwebp", "-quiet", "-lossless", ppm, "-o", out + ".webp"}, 3},
      {"AVIF q75 speed 6 / heif-enc", with(OutputFormat::kAvif, 75, false, 6, 6), "heif-enc",
       {"heif-enc", "-A", "-q", "75", "-p", "speed=6", "-o", out + ".avif", png}, 3},
      {"JPEG XL q75 / cjxl", with(OutputFormat::kJpegXl, 75, false, 6, 6), "cjxl",
       {"cjxl", ppm, out + ".jxl", "-q", "75", "-e", "7", "--num_threads=0", "--quiet"}, 3},
      {"JPEG XL lossless / cjxl", with(OutputFormat::kJpegXl, 75, true, 6, 6), "cjxl",
       {"cjxl", ppm, out + ".jxl", "-d", "0", "-e", "7", "--num_threads=0", "--quiet"}, 3},
  };
  std::printf("picture: %d x %d; medians of CPU ms (wall ms); ratio = ours / reference, CPU\n",
              kWidth, kHeight);
  std::printf("%-30s %8s %18s %18s %7s\n", "format / reference", "bytes", "ours", "reference",
              "ratio");
  const char* only = std::getenv("VELMORA_BENCH_ONLY");  // a part of a case's name
  for (const Case& c : cases) {
    if (only && !std::string(c.name).starts_with(only)) continue;
    if (c.tool[0] == '/' ? access(c.tool, X_OK) != 0 : !have(c.tool)) {
      std::printf("%-30s skipped: %s is not installed\n", c.name, c.tool);
      continue;
    }
    std::vector<double> ours_cpu, ours_wall, ref_cpu, ref_wall;
    size_t bytes = 0;
    // One of each first, untimed: caches, the library's first-use set-up.
    run_here(picture, c.settings, &bytes);
    run_child(c.args);
    for (int r = 0; r < c.rounds; ++r) {
      // Alternating which goes first, so that a slow spell of the machine falls on both.
      for (int k = 0; k < 2; ++k) {
        if ((r + k) % 2 == 0) {
          const Times t = run_here(picture, c.settings, &bytes);
          ours_cpu.push_back(t.cpu_ms);
          ours_wall.push_back(t.wall_ms);
        } else {
          const Times t = run_child(c.args);
          ref_cpu.push_back(t.cpu_ms);
          ref_wall.push_back(t.wall_ms);
        }
      }
    }
    const double ratio = median(ours_cpu) / median(ref_cpu);
    std::printf("%-30s %8zu %9.0f (%6.0f) %9.0f (%6.0f) %7.3f\n", c.name, bytes, median(ours_cpu),
                median(ours_wall), median(ref_cpu), median(ref_wall), ratio);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace velmora

int main() { return velmora::run(); }
