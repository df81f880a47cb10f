// SPDX-License-Identifier: GPL-3.0-or-later
// bench_similarity REFERENCE FILE...: the distance (1 - SSIM, picture/similarity.h) of each FILE
// from REFERENCE, both loaded as the program loads them, one line each, and their mean last.
#include <cstdio>
#include <exception>

#include "picture/picture.h"
#include "picture/similarity.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_similarity REFERENCE FILE...\n");
    return 2;
  }
  try {
    velmora::TPicture reference;
    reference.load_from_file(argv[1]);
    double sum = 0;
    for (int i = 2; i < argc; ++i) {
      velmora::TPicture p;
      p.load_from_file(argv[i]);
      const double d =
          1.0 - velmora::structural_similarity(reference.graphic()->raster(), p.graphic()->raster());
      std::printf("%s %.5f\n", argv[i], d);
      sum += d;
    }
    std::printf("mean %.5f\n", sum / (argc - 2));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_similarity: %s\n", e.what());
    return 1;
  }
  return 0;
}
