// SPDX-License-Identifier: GPL-3.0-or-later
// The decoding half of the PNG floor: each file named decoded by libpng alone, the way a program
// that hands libpng a table of rows decodes it (8-bit RGB or RGBA out: palettes expanded, gray
// spread, 16-bit samples stripped, tRNS as alpha, CRCs checked), and the pixels thrown away.
// bench_png_photos.sh times it beside velmora-batch, with cjpeg writing an 800 x 600 picture.
// Usage: bench_png_floor FILE...
#include <png.h>

#include <cstdio>
#include <vector>

// Decodes one open file; false when libpng fails.
bool decode_one(FILE* f) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  pixels.resize(stride * h);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.data() + y * stride;
  png_read_image(png, rows.data());
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    FILE* f = std::fopen(argv[i], "rb");
    if (!f) {
      std::perror(argv[i]);
      ++failures;
      continue;
    }
    if (!decode_one(f)) {
      std::fprintf(stderr, "%s: libpng failed\n", argv[i]);
      ++failures;
    }
    std::fclose(f);
  }
  return failures ? 1 : 0;
}
