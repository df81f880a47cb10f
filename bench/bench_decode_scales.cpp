// SPDX-License-Identifier: GPL-3.0-or-later
// Where the reduced-scale JPEG decode keeps its quality and what it saves: each given JPEG
// decoded at every scale the decoder may choose (1/2, 1/4, 1/8) that still holds the target, then
// stretched to the target and encoded at quality 75 (the engine's steps), against the full-size
// decode. The scales alternate within
// each round. Per scale: the decoded size, its margin over the target (the smaller of the two
// sides' ratios), the medians of the CPU time of the decode, the stretch and the encode, their
// sum against the full-size path's, and the PSNR of the stretched result against the full-size
// path's (goal: at least 40 dB). CPU time of this thread, since the machine is shared and its wall
// time disturbed.
// With --zone-plate SIDE (repeatable), a gray zone plate of SIDE x SIDE (JPEG, quality 95) is one
// of the files, and its rows also give the aliasing: what is left of the rings in the output's
// outer ring, from 1.5 times the output's own limit out (RMS of the gray levels; the full-size
// path leaves some too, since an area average is no perfect low-pass filter).
// Usage: bench_decode_scales [-r ROUNDS] [-s WxH] [--zone-plate SIDE] FILE.jpg...
//        (default 5 rounds, 800x600)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "picture/decoders.h"
#include "picture/jpeg_encoder.h"
#include "picture/stretch.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using bench::cpu_ms_of;
using bench::median;

// A hint that makes the decoder (which keeps twice its hint) choose N/8 (N = 4, 2, 1) of a W-wide
// picture: half the decoded width, so that no smaller scale holds it.
int32_t hint_for_eighths(int32_t w, int n) { return int32_t((int64_t(w) * n + 7) / 8 / 2); }

struct Row {
  int eighths;
  int32_t decoded_w = 0, decoded_h = 0;
  std::vector<double> decode, stretch, encode;
  double psnr = 0;
  double aliasing = 0;
};

// What is left of a zone plate's rings in OUT of TW x TH (see above).
double aliasing_of(const Raster& out, int32_t tw, int32_t th, int32_t source_side) {
  // The rings' frequency at source radius r is r / SIDE cycles a source pixel; the output's limit,
  // half a cycle an output pixel, is TW / SIDE / 2 of those: at source radius TW / 2, output
  // radius TW * TW / SIDE / 2.
  const double limit = 0.5 * double(tw) * double(tw) / double(source_side);
  return test::ring_rms(out, 1.5 * limit, std::min(tw, th) / 2.0);
}

void one_file(const std::string& path, const test::Bytes& file, bool plate, int rounds, int32_t tw,
              int32_t th) {
  const ByteView bytes(file.data(), file.size());
  const Raster probe = decode_jpeg(bytes, LoadOptions{});
  const int32_t w = probe.width, h = probe.height;
  std::vector<Row> rows;
  for (int n = 8; n >= 1; n /= 2) {
    const int64_t sw = (int64_t(w) * n + 7) / 8, sh = (int64_t(h) * n + 7) / 8;
    if (sw < tw || sh < th) break;
    Row row;
    row.eighths = n;
    rows.push_back(std::move(row));
  }
  JpegSettings settings;
  settings.quality = 75;
  Raster exact_out;
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < rows.size(); ++k) {
      Row& row = rows[(k + size_t(r)) % rows.size()];
      LoadOptions options;
      if (row.eighths != 8) options.decode_hint_width = hint_for_eighths(w, row.eighths);
      Raster small, out;
      row.decode.push_back(cpu_ms_of([&] { small = decode_jpeg(bytes, options); }));
      row.decoded_w = small.width;
      row.decoded_h = small.height;
      row.stretch.push_back(cpu_ms_of([&] { out = stretch_draw(small, tw, th); }));
      small = Raster{};
      std::vector<uint8_t> encoded;
      row.encode.push_back(cpu_ms_of([&] { encoded = encode_jpeg(out, settings); }));
      // The first round starts with the full-size path, so its result is there for the others.
      if (plate) row.aliasing = aliasing_of(out, tw, th, w);
      if (row.eighths == 8) exact_out = std::move(out);
      else row.psnr = test::psnr(out, exact_out);
    }
  }
  std::printf("%s: %d x %d to %d x %d, CPU ms, medians of %d rounds\n", path.c_str(), w, h, tw, th,
              rounds);
  std::printf("  scale  decoded       margin  decode  stretch  encode   total  x full  PSNR dB%s\n",
              plate ? "  aliasing" : "");
  const double full = median(rows[0].decode) + median(rows[0].stretch) + median(rows[0].encode);
  for (const Row& row : rows) {
    const double total = median(row.decode) + median(row.stretch) + median(row.encode);
    const double margin = std::min(double(row.decoded_w) / tw, double(row.decoded_h) / th);
    char psnr[16] = "exact";
    if (row.eighths != 8) std::snprintf(psnr, sizeof psnr, "%.1f", row.psnr);
    std::printf("  %d/8    %5d x %-5d  %5.2f  %6.1f  %7.1f  %6.1f  %6.1f  %6.2f  %7s", row.eighths,
                row.decoded_w, row.decoded_h, margin, median(row.decode), median(row.stretch),
                median(row.encode), total, total / full, psnr);
    if (plate) std::printf("  %8.2f", row.aliasing);
    std::printf("\n");
  }
  std::printf("\n");
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  int rounds = 5;
  int32_t tw = 800, th = 600;
  std::vector<std::string> files;
  std::vector<int> plate_sides;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--zone-plate") == 0 && i + 1 < argc) {
      plate_sides.push_back(std::atoi(argv[++i]));
      if (plate_sides.back() < 16) return 2;
    } else if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &tw, &th) != 2 || tw < 1 || th < 1) return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty() && plate_sides.empty()) {
    std::fprintf(stderr,
                 "usage: bench_decode_scales [-r ROUNDS] [-s WxH] [--zone-plate SIDE] FILE.jpg...\n");
    return 2;
  }
  using namespace velmora;
  for (int side : plate_sides) {
    const test::Bytes plate = test::make_jpeg(test::zone_plate(side), 95);
    one_file("zone plate " + std::to_string(side), plate, true, rounds, tw, th);
  }
  for (const std::string& f : files) one_file(f, test::read_file(f), false, rounds, tw, th);
  return 0;
}
