// SPDX-License-Identifier: GPL-3.0-or-later
// What decoding a camera raw file in a helper process costs: decode_raw (the helper started, the
// file handed over in a memory file, the raster handed back in another and mapped here) against
// the same development in this process (develop_raw, LibRaw over its own working image), in one
// run, alternating, on the 12-megapixel DNG of bench_new_decoders (4000 x 3000 mosaic) at full
// size and at half size, and on a 64 x 64 one, where the helper's start is nearly all there is.
// The same load is also run with 2 GB of this process's memory written first: a helper started by
// posix_spawn costs the same whatever this process holds (a fork would copy its page tables).
//
// Then the same loads through one helper kept for several files, as a run keeps it.
//
// Figures: medians of the wall time and of the processor time (this process's threads and the
// helpers', which are reaped before the round ends: steadier than the wall time on a shared
// machine), the helper's extra time in milliseconds and as a ratio.
// Usage: bench_raw_isolation [ROUNDS]   (default 9)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "picture/decoders.h"
#include "picture/helper_pool.h"
#include "picture/raw_develop.h"
#include "tests/reference_tools.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using bench::median;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kTinySide = 64;
constexpr int kDefaultRounds = 9;
constexpr size_t kLargeHeap = size_t{2} << 30;

double cpu_ms_now() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

struct Series {
  std::vector<double> wall, cpu;
};

void time_one(Series& s, Raster (*decode)(ByteView, const LoadOptions&), const test::Bytes& file,
              const LoadOptions& options) {
  const double cpu_start = cpu_ms_now();
  Raster img;
  s.wall.push_back(bench::ms_of([&] { img = decode(file, options); }));
  s.cpu.push_back(cpu_ms_now() - cpu_start);
  if (img.empty()) {
    std::fprintf(stderr, "bench_raw_isolation: no picture\n");
    std::exit(1);
  }
}

Raster in_process(ByteView data, const LoadOptions& options) { return develop_raw(data, options); }

struct Case {
  const char* name;
  const test::Bytes* file;
  int32_t hint_w, hint_h;  // 0 x 0: full size
  Series here, helper, kept;
};

// KEPT_FILES loads of FILE through one helper kept for them all, as a run keeps it: the time of
// the whole (the helper started, faulting LibRaw's working memory in once, and reaped at the
// end, so that its processor time is counted) divided among the files.
constexpr int kKeptFiles = 4;

void time_kept(Series& s, const test::Bytes& file, const LoadOptions& base) {
  const double cpu_start = cpu_ms_now();
  const double wall = bench::ms_of([&] {
    LoadOptions options = base;
    options.helpers = std::make_shared<HelperPool>();
    for (int i = 0; i < kKeptFiles; ++i) {
      if (decode_raw(file, options).empty()) std::exit(1);
    }
  });
  s.wall.push_back(wall / kKeptFiles);
  s.cpu.push_back((cpu_ms_now() - cpu_start) / kKeptFiles);
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  test::TempDir dir;
  const test::Bytes big = test::write_dng(dir.file("big.dng"), kWidth, kHeight, 1);
  const test::Bytes tiny = test::write_dng(dir.file("tiny.dng"), kTinySide, kTinySide, 1);
  if (big.empty() || tiny.empty()) return 1;
  // 800 x 600, as velmora-batch -s 800x600 asks: half the sensor holds twice that.
  std::vector<Case> cases = {{"12 MP full size", &big, 0, 0, {}, {}, {}},
                             {"12 MP half size", &big, 800, 600, {}, {}, {}},
                             {"64 x 64", &tiny, 0, 0, {}, {}, {}}};
  Series large_heap;
  std::vector<uint8_t> heap;
  // Ours and the reference take turns, and which goes first alternates by round, so that a change
  // in the machine's load falls on both.
  for (int r = 0; r < rounds; ++r) {
    for (Case& c : cases) {
      LoadOptions options;
      options.decode_hint_width = c.hint_w;
      options.decode_hint_height = c.hint_h;
      if (r % 2 == 0) {
        time_one(c.here, in_process, *c.file, options);
        time_one(c.helper, decode_raw, *c.file, options);
        time_kept(c.kept, *c.file, options);
      } else {
        time_kept(c.kept, *c.file, options);
        time_one(c.helper, decode_raw, *c.file, options);
        time_one(c.here, in_process, *c.file, options);
      }
    }
    heap.assign(kLargeHeap, uint8_t(r));
    time_one(large_heap, decode_raw, tiny, LoadOptions{});
    heap = {};
    heap.shrink_to_fit();
  }
  std::printf("camera raw in a helper process against the same development in this process, "
              "medians of %d rounds\n", rounds);
  std::printf("%-28s %9s %9s %8s %6s %9s %9s %8s %6s\n", "", "here ms", "helper", "extra", "ratio",
              "here cpu", "helper", "extra", "ratio");
  for (const Case& c : cases) {
    const double hw = median(c.here.wall), iw = median(c.helper.wall);
    const double hc = median(c.here.cpu), ic = median(c.helper.cpu);
    std::printf("%-28s %9.1f %9.1f %8.1f %6.3f %9.1f %9.1f %8.1f %6.3f\n", c.name, hw, iw, iw - hw,
                iw / hw, hc, ic, ic - hc, ic / hc);
  }
  std::printf("\na helper kept for %d files (as a run keeps it), per file, against this process\n",
              kKeptFiles);
  std::printf("%-28s %9s %9s %8s %6s %9s %9s %8s %6s\n", "", "here ms", "kept", "extra", "ratio",
              "here cpu", "kept", "extra", "ratio");
  for (const Case& c : cases) {
    const double hw = median(c.here.wall), kw = median(c.kept.wall);
    const double hc = median(c.here.cpu), kc = median(c.kept.cpu);
    std::printf("%-28s %9.1f %9.1f %8.1f %6.3f %9.1f %9.1f %8.1f %6.3f\n", c.name, hw, kw, kw - hw,
                kw / hw, hc, kc, kc - hc, kc / hc);
  }
  std::printf("\n");
  const Case& t = cases.back();
  const double tw = median(t.helper.wall), tc = median(t.helper.cpu);
  const double lw = median(large_heap.wall), lc = median(large_heap.cpu);
  std::printf("%-28s %9s %9.1f %8.1f %6.3f %9s %9.1f %8.1f %6.3f\n", "64 x 64, 2 GB heap here", "",
              lw, lw - tw, lw / tw, "", lc, lc - tc, lc / tc);
  std::printf("(the last row's extra and ratio are against the helper's 64 x 64 row)\n");
  return 0;
}
