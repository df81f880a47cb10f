// SPDX-License-Identifier: GPL-3.0-or-later
// Whether PNG decoding can be made faster than libpng's, and where its time goes: large PNG files
// (photo-like, screenshot-like, photo-like with alpha) decoded in one run, alternating, by
//   velmora: the program's decoder (libpng, row by row into the raster);
//   libpng, whole image: png_read_image with a table of row pointers;
//   libpng, no Adler-32: the same without checking the zlib stream's checksum (not allowed in the
//     program, shown for what the check costs);
//   libspng: spng_decode_image, CRC errors failing in every chunk;
//   inflate alone: zlib inflating the image data into a buffer, no filters undone (the part of
//     any zlib-based decoder that no PNG library changes).
// Medians of this thread's CPU time (the machine is shared and its wall time disturbed), each as
// a multiple of the program's decoder. Every decoder's pixels are checked against the program's.
// Usage: bench_png_decode [ROUNDS]   (default 7)
#include <png.h>
#include <spng.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "picture/decoders.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using bench::cpu_ms_of;
using bench::median;
using test::Bytes;
using test::RawPixels;

// A screen: flat panels, thin lines, and rows of small glyph-like marks in a few colours.
RawPixels screenshot_like(int w, int h) {
  RawPixels p;
  p.width = w;
  p.height = h;
  p.channels = 3;
  p.data.assign(size_t(w) * size_t(h) * 3, 0);
  std::mt19937 rng(5);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* px = p.data.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
    px[0] = r, px[1] = g, px[2] = b;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool sidebar = x < w / 5, title = y < 40;
      const uint8_t v = title ? 60 : sidebar ? 235 : 250;
      put(x, y, v, uint8_t(v - (title ? 0 : 5)), uint8_t(v + (title ? 30 : 0) > 255 ? 255 : v + (title ? 30 : 0)));
    }
  }
  for (int line = 60; line + 14 < h; line += 22) {
    int x = (line / 22) % 2 ? w / 5 + 20 : 20;
    const int end = x + int(rng() % unsigned(w / 2)) + w / 8;
    while (x + 8 < std::min(end, w)) {
      const int glyph = int(rng() % 8) + 4;
      for (int gy = 0; gy < 12; ++gy) {
        for (int gx = 0; gx < glyph; ++gx) {
          if ((rng() & 3) == 0) put(x + gx, line + gy, 30, 30, 40);
        }
      }
      x += glyph + 2 + int(rng() % 6 == 0 ? 6 : 0);
    }
  }
  return p;
}

// libpng into a table of row pointers, for 8-bit RGB and RGBA files.
std::vector<uint8_t> libpng_whole(const Bytes& file, bool ignore_adler) {
  struct Reader {
    const Bytes* file;
    size_t pos;
  } reader{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> out;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fprintf(stderr, "libpng failed\n");
    std::exit(1);
  }
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    if (n > r->file->size() - r->pos) png_error(p, "short");
    std::memcpy(data, r->file->data() + r->pos, n);
    r->pos += n;
  });
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  if (ignore_adler) png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_read_info(png, info);
  png_read_update_info(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  out.resize(stride * h);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.data() + y * stride;
  png_read_image(png, rows.data());
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

std::vector<uint8_t> spng_whole(const Bytes& file) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  spng_set_png_buffer(ctx, file.data(), file.size());
  spng_ihdr ihdr;
  int rc = spng_get_ihdr(ctx, &ihdr);
  const int fmt = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  size_t size = 0;
  if (rc == 0) rc = spng_decoded_image_size(ctx, fmt, &size);
  std::vector<uint8_t> out(size);
  if (rc == 0) rc = spng_decode_image(ctx, out.data(), out.size(), fmt, SPNG_DECODE_TRNS);
  spng_ctx_free(ctx);
  if (rc != 0) {
    std::fprintf(stderr, "libspng failed: %s\n", spng_strerror(rc));
    std::exit(1);
  }
  return out;
}

// The image data of FILE (every IDAT, joined).
Bytes idat_of(const Bytes& file) {
  Bytes z;
  size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const uint32_t len = uint32_t(file[pos]) << 24 | uint32_t(file[pos + 1]) << 16 |
                         uint32_t(file[pos + 2]) << 8 | file[pos + 3];
    if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0) {
      z.insert(z.end(), file.begin() + long(pos) + 8, file.begin() + long(pos) + 8 + len);
    }
    pos += 12 + len;
  }
  return z;
}

size_t inflate_alone(const Bytes& z, std::vector<uint8_t>& out) {
  z_stream s{};
  inflateInit(&s);
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = uInt(z.size());
  s.next_out = out.data();
  s.avail_out = uInt(out.size());
  inflate(&s, Z_FINISH);
  const size_t n = s.total_out;
  inflateEnd(&s);
  return n;
}

struct Method {
  const char* name;
  std::function<void()> run;
  std::vector<double> ms;
};

void one_file(const char* what, const Bytes& file, int rounds) {
  const ByteView bytes(file.data(), file.size());
  const Raster reference = decode_png(bytes, LoadOptions{});
  const std::vector<uint8_t> ref(reference.pixels.data(),
                                 reference.pixels.data() + reference.pixels.size());
  if (libpng_whole(file, false) != ref || libpng_whole(file, true) != ref || spng_whole(file) != ref) {
    std::fprintf(stderr, "%s: a decoder's pixels differ from the program's\n", what);
    std::exit(1);
  }
  const Bytes z = idat_of(file);
  std::vector<uint8_t> inflated(ref.size() + size_t(reference.height) + 1);
  volatile size_t sink = 0;
  std::vector<Method> methods = {
      {"velmora (libpng, rows)", [&] { sink = decode_png(bytes, LoadOptions{}).pixels.size(); }, {}},
      {"libpng, whole image", [&] { sink = libpng_whole(file, false).size(); }, {}},
      {"libpng, no Adler-32", [&] { sink = libpng_whole(file, true).size(); }, {}},
      {"libspng", [&] { sink = spng_whole(file).size(); }, {}},
      {"inflate alone", [&] { sink = inflate_alone(z, inflated); }, {}},
  };
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < methods.size(); ++k) {
      Method& m = methods[(k + size_t(r)) % methods.size()];
      m.ms.push_back(cpu_ms_of(m.run));
    }
  }
  std::printf("%s: %d x %d, %d channels, %.1f MB file; CPU ms, medians of %d rounds\n", what,
              reference.width, reference.height, reference.channels(), double(file.size()) / 1e6,
              rounds);
  const double base = median(methods[0].ms);
  for (const Method& m : methods) {
    std::printf("  %-24s %8.1f ms  %5.2f x velmora\n", m.name, median(m.ms), median(m.ms) / base);
  }
  std::printf("\n");
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  using namespace velmora;
  one_file("photo-like", test::make_png(test::photo_like(4000, 3000)), rounds);
  one_file("screenshot-like", test::make_png(screenshot_like(2560, 1600)), rounds);
  one_file("photo-like with alpha", test::make_png(test::photo_like(2000, 1500, 4, 2)), rounds);
  return 0;
}
