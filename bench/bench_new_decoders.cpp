// SPDX-License-Identifier: GPL-3.0-or-later
// The decoders read through their formats' own libraries against those libraries' own command-line
// decoders, on one 12-megapixel picture (4000 x 3000) per format made here by the formats' own
// encoders (the GIF by giflib's, from a palette of 3-3-2 bits): for a whole process each (reading
// the file, decoding, and for the tool writing its plain output) the median wall time and the
// median processor time (user and system, all threads: steadier than the wall time on a busy
// machine), and each process's peak memory beside the size of the raster.
//
// The peak of one of our processes is split into what it would be without the picture: the
// baseline (the same load of a 64 x 64 file of the format: the program, its libraries and their
// tables; "base cpu" is its processor time), the file's bytes (read whole into memory), the
// raster, and what is left, which is the library's own working memory at its peak. "lib/ras" is
// that last part over the raster. Where the peak comes before the raster exists (LibRaw's, inside
// its own working image), "lib" is the library's working memory less the raster's size.
//
//   bench_new_decoders [RUNS [FORMAT]]   every format (or FORMAT only), RUNS (default 3) runs each
//   bench_new_decoders --decode FILE     (internal) one load of FILE, then exit
//   bench_new_decoders --make DIR        (internal) writes the source pictures into DIR
//
// A child's peak memory counts its parent's peak up to the moment it starts another program, so
// the pictures are made in a child of their own and the parent stays small.
#include <fcntl.h>
#include <gif_lib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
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
// The side of the small files that give a format's baseline: LibRaw refuses a mosaic much smaller.
constexpr int kTinySide = 64;

struct Run {
  double ms = 0;
  double cpu_ms = 0;
  size_t peak_bytes = 0;
  bool ok = false;
};

double ms_of_timeval(const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; }

// Runs ARGV as a child process: its wall time, its processor time and its peak resident memory.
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
  r.cpu_ms = ms_of_timeval(usage.ru_utime) + ms_of_timeval(usage.ru_stime);
  r.peak_bytes = size_t(usage.ru_maxrss) * 1024;
  return r;
}

struct Series {
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  size_t peak_bytes = 0;
  bool ok = true;
  void add(const Run& r) {
    ok = ok && r.ok;
    ms.push_back(r.ms);
    cpu_ms.push_back(r.cpu_ms);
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

extern "C" int append_gif(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<test::Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// A GIF of PIXELS (RGB) with giflib's encoder: each pixel the nearest of 256 colours of 3 bits of
// red, 3 of green and 2 of blue.
test::Bytes make_gif(const test::RawPixels& pixels) {
  test::Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_gif, &error);
  if (!gif) return {};
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  for (int i = 0; i < 256; ++i) {
    map->Colors[i].Red = GifByteType((i >> 5) * 255 / 7);
    map->Colors[i].Green = GifByteType(((i >> 2) & 7) * 255 / 7);
    map->Colors[i].Blue = GifByteType((i & 3) * 255 / 3);
  }
  bool ok = EGifPutScreenDesc(gif, pixels.width, pixels.height, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, pixels.width, pixels.height, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> line(size_t(pixels.width));
  for (int y = 0; ok && y < pixels.height; ++y) {
    const uint8_t* p = pixels.data.data() + size_t(y) * size_t(pixels.width) * 3;
    for (int x = 0; x < pixels.width; ++x, p += 3) {
      line[size_t(x)] = GifPixelType((((p[0] * 7 + 127) / 255) << 5) |
                                     (((p[1] * 7 + 127) / 255) << 2) | ((p[2] * 3 + 127) / 255));
    }
    ok = EGifPutLine(gif, line.data(), pixels.width) == GIF_OK;
  }
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, &error) != GIF_OK || !ok) return {};
  return out;
}

int make_sources(const std::string& folder) {
  const test::RawPixels photo = test::photo_like(kWidth, kHeight, 3, 3);
  const test::RawPixels tiny = test::photo_like(kTinySide, kTinySide, 3, 3);
  test::write_file(folder + "/source.png", test::make_png(photo));
  test::write_file(folder + "/tiny.png", test::make_png(tiny));
  const test::Bytes gif = make_gif(photo), tiny_gif = make_gif(tiny);
  test::write_file(folder + "/in.gif", gif);
  test::write_file(folder + "/tiny.gif", tiny_gif);
  const bool ok = !gif.empty() && !tiny_gif.empty() &&
                  !test::write_dng(folder + "/in.raw.dng", kWidth, kHeight, 1).empty() &&
                  !test::write_dng(folder + "/tiny.raw.dng", kTinySide, kTinySide, 1).empty();
  return ok ? 0 : 1;
}

struct Subject {
  const char* decoder;
  // Makes IN from SRC ("SRC", "IN" replaced); empty when the maker above wrote it.
  std::vector<std::string> make;
  std::vector<std::string> reference;  // decodes IN ("IN", "OUT" replaced)
  const char* out_name;
  const char* extension;  // of the files made
};

std::vector<std::string> with_paths(std::vector<std::string> argv, const std::string& src,
                                    const std::string& in, const std::string& out) {
  for (std::string& a : argv) {
    if (a == "SRC") a = src;
    else if (a == "IN") a = in;
    else if (a == "OUT") a = out;
  }
  return argv;
}

double mb(size_t bytes) { return double(bytes) / 1e6; }

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  using namespace velmora;
  using namespace velmora::bench;
  if (argc == 3 && std::strcmp(argv[1], "--decode") == 0) return decode_once(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) return make_sources(argv[2]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';

  test::TempDir dir;
  if (!run_timed({self, "--make", dir.path().string()}).ok) return 1;
  const Subject subjects[] = {
      {"webp", {"cwebp", "-quiet", "-q", "85", "SRC", "-o", "IN"}, {"dwebp", "-ppm", "IN", "-o", "OUT"}, "ref.ppm", "webp"},
      {"heif", {"heif-enc", "-q", "80", "SRC", "-o", "IN"}, {"heif-convert", "IN", "OUT"}, "ref.y4m", "heif"},
      {"avif", {"heif-enc", "-A", "-p", "speed=9", "-q", "70", "SRC", "-o", "IN"}, {"heif-convert", "IN", "OUT"}, "ref.y4m", "avif"},
      {"jxl", {"cjxl", "-d", "1", "-e", "3", "SRC", "IN"}, {"djxl", "IN", "OUT"}, "ref.ppm", "jxl"},
      {"tiff", {"convert", "SRC", "-compress", "lzw", "IN"}, {"tiffcp", "-c", "none", "IN", "OUT"}, "ref.tif", "tiff"},
      {"gif", {}, {"gif2rgb", "-1", "-o", "OUT", "IN"}, "ref.rgb", "gif"},
      {"raw", {}, {"dcraw_emu", "-w", "-o", "1", "-t", "0", "IN"}, nullptr, "raw.dng"},
  };
  const size_t raster_bytes = size_t(kWidth) * kHeight * 3;
  std::printf("12-megapixel pictures (%d x %d), median of %d runs; raster %.1f MB\n", kWidth, kHeight,
              runs, mb(raster_bytes));
  std::printf("%-6s %-13s %8s %8s %6s %8s %8s %6s %8s %8s %8s %7s %7s %7s %8s %7s\n", "format",
              "reference", "ours ms", "ref ms", "ratio", "ours cpu", "ref cpu", "ratio", "base cpu",
              "ours MB", "ref MB", "base MB", "file MB", "lib MB", "ours/ras", "lib/ras");
  for (const Subject& s : subjects) {
    if (argc > 2 && std::strcmp(argv[2], s.decoder) != 0) continue;
    const std::string in = dir.file(std::string("in.") + s.extension);
    const std::string tiny = dir.file(std::string("tiny.") + s.extension);
    if (!s.make.empty()) {
      if (test::find_tool(s.make[0]).empty() ||
          !test::run_tool(with_paths(s.make, dir.file("source.png"), in, "")) ||
          !test::run_tool(with_paths(s.make, dir.file("tiny.png"), tiny, ""))) {
        std::printf("%-6s (no encoder)\n", s.decoder);
        continue;
      }
    }
    if (test::find_tool(s.reference[0]).empty()) {
      std::printf("%-6s (no %s)\n", s.decoder, s.reference[0].c_str());
      continue;
    }
    std::vector<std::string> reference =
        with_paths(s.reference, "", in, s.out_name ? dir.file(s.out_name) : "");
    reference[0] = test::find_tool(reference[0]);
    // Ours and the reference take turns, so that a change in the machine's load falls on both.
    Series ours, ref, base;
    for (int i = 0; i < runs; ++i) {
      ours.add(run_timed({self, "--decode", in}));
      ref.add(run_timed(reference));
      base.add(run_timed({self, "--decode", tiny}));
    }
    const size_t file_bytes = size_t(std::filesystem::file_size(in));
    const double ours_ms = median(ours.ms), ref_ms = median(ref.ms);
    const double ours_cpu = median(ours.cpu_ms), ref_cpu = median(ref.cpu_ms);
    const double lib_mb = mb(ours.peak_bytes) - mb(base.peak_bytes) - mb(file_bytes) - mb(raster_bytes);
    std::printf("%-6s %-13s %8.0f %8.0f %6.2f %8.0f %8.0f %6.2f %8.0f %8.1f %8.1f %7.1f %7.1f %7.1f %8.2f %7.2f%s\n",
                s.decoder, s.reference[0].c_str(), ours_ms, ref_ms, ours_ms / ref_ms, ours_cpu, ref_cpu,
                ours_cpu / ref_cpu, median(base.cpu_ms), mb(ours.peak_bytes), mb(ref.peak_bytes), mb(base.peak_bytes),
                mb(file_bytes), lib_mb, mb(ours.peak_bytes) / mb(raster_bytes), lib_mb / mb(raster_bytes),
                ours.ok && ref.ok && base.ok ? "" : "  (a run failed)");
    std::fflush(stdout);
  }
  return 0;
}
