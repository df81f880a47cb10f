// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG decoding as the program loads a picture, beside the reference decoder djpeg, in one run,
// alternating, with repeats, on a 12-megapixel photo-like JPEG (4000 x 3000, quality 90):
//   1. TPicture::load_from_file (read the file, decode into the raster) against
//      `djpeg -dct int -outfile /dev/null FILE` run as a process, less the process's start-up
//      (djpeg on a 1 x 1 file), and against libjpeg in-process at the same settings (file read,
//      rows decoded into one small buffer as djpeg does). Goal: at most 1.05 times djpeg.
//   2. The peak memory of one load, in a fresh process of this program, against the file's size
//      plus 1.1 times the decoded raster. Goal: at most that.
// Usage: bench_decode [ROUNDS]   (default 15)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/bench_util.h"
#include "picture/errors.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace velmora {
namespace {

using bench::median;
using bench::ms_of;
using bench::run_process;
using bench::status_bytes;

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kQuality = 90;
constexpr int kDefaultRounds = 15;
constexpr double kSpeedGoal = 1.05;
constexpr double kRasterFactorGoal = 1.1;

// Keeps the optimiser from dropping a result.
volatile uint8_t g_sink;

double djpeg_ms(const std::string& path) {
  double ms = 0;
  bool ok = true;
  ms = ms_of([&] { ok = run_process({"djpeg", "-dct", "int", "-outfile", "/dev/null", path}); });
  if (!ok) {
    std::fprintf(stderr, "djpeg failed on %s (is libjpeg-turbo-progs installed?)\n", path.c_str());
    std::exit(1);
  }
  return ms;
}

// djpeg's work in-process: read the file, decode with the same settings, one row at a time.
void libjpeg_decode(const std::string& path, std::vector<uint8_t>& row) {
  test::Bytes file = test::read_file(path);
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  row.resize(size_t(cinfo.output_width) * 3);
  JSAMPROW r = row.data();
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, &r, 1);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  g_sink = row[0];
}

// The child's side of the memory measurement: one load, then its resident set before and its
// peak after, on stdout.
int measure_one_load(const char* path) {
  const size_t before = status_bytes("VmRSS");
  TPicture picture;
  picture.load_from_file(path);
  g_sink = picture.graphic()->raster().pixels.data()[0];
  std::printf("%zu %zu\n", before, status_bytes("VmHWM"));
  return 0;
}

bool peak_of_one_load(const std::string& path, size_t* before, size_t* peak) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string self = "/proc/self/exe", flag = "--one-load";
  char* argv[] = {self.data(), flag.data(), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  char buf[128] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return n > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(buf, "%zu %zu", before, peak) == 2;
}

int run(int rounds) {
  test::TempDir dir;
  const std::string big = dir.file("photo.jpg");
  const std::string tiny = dir.file("tiny.jpg");
  std::printf("making a %d x %d photo-like JPEG at quality %d...\n", kWidth, kHeight, kQuality);
  const test::Bytes jpeg = test::make_jpeg(test::photo_like(kWidth, kHeight), kQuality);
  test::write_file(big, jpeg);
  test::write_file(tiny, test::make_jpeg(test::photo_like(1, 1), kQuality));
  std::printf("file: %zu bytes; %d rounds, alternating\n\n", jpeg.size(), rounds);

  std::vector<double> load, djpeg, djpeg_start, in_process;
  std::vector<uint8_t> row;
  {  // one warm-up of each, untimed: page cache, libraries
    TPicture p;
    p.load_from_file(big);
    (void)djpeg_ms(big);
    libjpeg_decode(big, row);
  }
  for (int i = 0; i < rounds; ++i) {
    load.push_back(ms_of([&] {
      TPicture p;
      p.load_from_file(big);
      g_sink = p.graphic()->raster().pixels.data()[0];
    }));
    djpeg.push_back(djpeg_ms(big));
    djpeg_start.push_back(djpeg_ms(tiny));
    in_process.push_back(ms_of([&] { libjpeg_decode(big, row); }));
  }
  const double m_load = median(load), m_djpeg = median(djpeg), m_start = median(djpeg_start);
  const double m_net = m_djpeg - m_start, m_in = median(in_process);
  std::printf("medians of %d rounds (ms):\n", rounds);
  std::printf("  load_from_file (read + decode_jpeg into the raster)  %8.1f\n", m_load);
  std::printf("  djpeg -dct int -outfile /dev/null, as a process      %8.1f\n", m_djpeg);
  std::printf("  djpeg on a 1 x 1 file (process start-up)             %8.1f\n", m_start);
  std::printf("  djpeg less its start-up                              %8.1f\n", m_net);
  std::printf("  libjpeg in-process, djpeg's settings, row buffer     %8.1f\n", m_in);
  const double ratio_net = m_load / m_net, ratio_in = m_load / m_in;
  std::printf("ratio load / djpeg less start-up: %.3f  (goal <= %.2f: %s)\n", ratio_net, kSpeedGoal,
              ratio_net <= kSpeedGoal ? "met" : "NOT met");
  std::printf("ratio load / libjpeg in-process:  %.3f  (goal <= %.2f: %s)\n\n", ratio_in, kSpeedGoal,
              ratio_in <= kSpeedGoal ? "met" : "NOT met");

  size_t before = 0, peak = 0;
  if (!peak_of_one_load(big, &before, &peak)) {
    std::printf("peak memory: could not be measured\n");
    return 1;
  }
  const double raster = double(kWidth) * kHeight * 3;
  const double budget = double(jpeg.size()) + kRasterFactorGoal * raster;
  const double mib = 1024.0 * 1024.0;
  std::printf("peak memory of one load, in a fresh process (VmHWM):\n");
  std::printf("  whole process %.1f MiB; resident before the load %.1f MiB; the load %.1f MiB\n",
              peak / mib, before / mib, (peak - before) / mib);
  std::printf("  budget: file %.1f MiB + 1.1 x raster %.1f MiB = %.1f MiB  (load: %s; whole process: %s)\n",
              jpeg.size() / mib, raster / mib, budget / mib,
              double(peak - before) <= budget ? "met" : "NOT met",
              double(peak) <= budget ? "met" : "NOT met");
  return 0;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "--one-load") == 0) return velmora::measure_one_load(argv[2]);
    int rounds = argc > 1 ? std::atoi(argv[1]) : velmora::kDefaultRounds;
    return velmora::run(rounds > 0 ? rounds : velmora::kDefaultRounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_decode: %s\n", e.what());
    return 1;
  }
}
