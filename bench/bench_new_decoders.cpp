// The decoders read through their formats' own libraries against those libraries' own command-line
// decoders, on one 12-megapixel picture (4000 x 3000) per format made here by the formats' own
// encoders: the median wall time of a whole process each (reading the file, decoding, and for the
// tool writing its plain output), and each process's peak memory beside the size of the raster.
//
//   bench_new_decoders [RUNS [FORMAT]]   every format (or FORMAT only), RUNS (default 3) runs each
//   bench_new_decoders --decode FILE     (internal) one load of FILE, then exit
//   bench_new_decoders --make DIR        (internal) writes the source pictures into DIR
//
// A child's peak memory counts its parent's peak up to the moment it starts another program, so
// the pictures are made in a child of their own and the parent stays small.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "picture/errors.h"
#include "picture/picture.h"
#include "tests/reference_tools.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace velmora::bench {
namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

struct Run {
  double ms = 0;
  size_t peak_bytes = 0;
  bool ok = false;
};

// Runs ARGV as a child process: its wall time and its peak resident memory.
Run run_timed(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run r;
  pid_t pid = 0;
  int status = 0;
  rusage usage{};
  r.ms = ms_of([&] {
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0) return;
    wait4(pid, &status, 0, &usage);
  });
  posix_spawn_file_actions_destroy(&actions);
  r.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.peak_bytes = size_t(usage.ru_maxrss) * 1024;
  return r;
}

struct Series {
  std::vector<double> ms;
  size_t peak_bytes = 0;
  bool ok = true;
  void add(const Run& r) {
    ok = ok && r.ok;
    ms.push_back(r.ms);
    peak_bytes = std::max(peak_bytes, r.peak_bytes);
  }
};

// One load as the program does it: the file read by the picture layer, its format chosen by its
// extension.
int decode_once(const char* path) {
  try {
    TPicture picture;
    picture.load_from_file(path);
    std::printf("%d %d\n", picture.width(), picture.height());
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

struct Subject {
  const char* decoder;
  std::vector<std::string> make;       // makes IN from the source picture ("SRC", "IN" replaced)
  std::vector<std::string> reference;  // decodes IN ("IN", "OUT" replaced)
  const char* out_name;
};

std::vector<std::string> with_paths(std::vector<std::string> argv, const test::TempDir& dir,
                                    const std::string& in, const std::string& out) {
  for (std::string& a : argv) {
    if (a == "SRC") a = dir.file("source.png");
    else if (a == "IN") a = in;
    else if (a == "OUT") a = out;
  }
  return argv;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  using namespace velmora;
  using namespace velmora::bench;
  if (argc == 3 && std::strcmp(argv[1], "--decode") == 0) return decode_once(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
    const std::string folder = argv[2];
    test::write_file(folder + "/source.png", test::make_png(test::photo_like(kWidth, kHeight, 3, 3)));
    return test::write_dng(folder + "/raw.dng", kWidth, kHeight, 1).empty() ? 1 : 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  test::TempDir dir;
  if (!run_timed({self, "--make", dir.path().string()}).ok) return 1;
  const Subject subjects[] = {
      {"webp", {"cwebp", "-quiet", "-q", "85", "SRC", "-o", "IN"}, {"dwebp", "-ppm", "IN", "-o", "OUT"}, "ref.ppm"},
      {"heif", {"heif-enc", "-q", "80", "SRC", "-o", "IN"}, {"heif-convert", "IN", "OUT"}, "ref.y4m"},
      {"avif", {"heif-enc", "-A", "-p", "speed=9", "-q", "70", "SRC", "-o", "IN"}, {"heif-convert", "IN", "OUT"}, "ref.y4m"},
      {"jxl", {"cjxl", "-d", "1", "-e", "3", "SRC", "IN"}, {"djxl", "IN", "OUT"}, "ref.ppm"},
      {"tiff", {"convert", "SRC", "-compress", "lzw", "IN"}, {"tiffcp", "-c", "none", "IN", "OUT"}, "ref.tif"},
      {"raw", {}, {"dcraw_emu", "-w", "-o", "1", "-t", "0", "IN"}, nullptr},
  };
  const double raster_mb = double(kWidth) * kHeight * 3 / 1e6;
  std::printf("12-megapixel pictures (%d x %d), median of %d runs; raster %.1f MB\n", kWidth, kHeight,
              runs, raster_mb);
  std::printf("%-6s %-14s %10s %10s %8s %10s %10s %9s\n", "format", "reference", "ours ms", "ref ms",
              "ratio", "ours MB", "ref MB", "ours/ras");
  for (const Subject& s : subjects) {
    if (argc > 2 && std::strcmp(argv[2], s.decoder) != 0) continue;
    const std::string in = s.make.empty() ? dir.file("raw.dng") : dir.file(std::string("in.") + s.decoder);
    if (!s.make.empty()) {
      if (test::find_tool(s.make[0]).empty() || !test::run_tool(with_paths(s.make, dir, in, ""))) {
        std::printf("%-6s (no encoder)\n", s.decoder);
        continue;
      }
    }
    if (test::find_tool(s.reference[0]).empty()) {
      std::printf("%-6s (no %s)\n", s.decoder, s.reference[0].c_str());
      continue;
    }
    std::vector<std::string> reference =
        with_paths(s.reference, dir, in, s.out_name ? dir.file(s.out_name) : "");
    reference[0] = test::find_tool(reference[0]);
    // Ours and the reference take turns, so that a change in the machine's load falls on both.
    Series ours, ref;
    for (int i = 0; i < runs; ++i) {
      ours.add(run_timed({self, "--decode", in}));
      ref.add(run_timed(reference));
    }
    const double ours_ms = median(ours.ms), ref_ms = median(ref.ms);
    std::printf("%-6s %-14s %10.0f %10.0f %8.2f %10.1f %10.1f %9.2f%s\n", s.decoder,
                s.reference[0].c_str(), ours_ms, ref_ms, ours_ms / ref_ms, double(ours.peak_bytes) / 1e6,
                double(ref.peak_bytes) / 1e6, double(ours.peak_bytes) / 1e6 / raster_mb,
                ours.ok && ref.ok ? "" : "  (a run failed)");
    std::fflush(stdout);
  }
  return 0;
}
