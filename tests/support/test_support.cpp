// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/test_support.h"

#include <png.h>
#include <stdio.h>  // jpeglib.h needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "picture/errors.h"

namespace velmora::test {

// mkdtemp fills in the Xs in place, so it needs a writable, zero-terminated copy of the template.
// A failure throws, so every TempDir has its folder.
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

// Every call takes an error_code, so nothing throws from the destructor; a failure only leaves
// files behind.
TempDir::~TempDir() {
  std::error_code ec;
  // Tests make folders read-only; give write access back so that removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Permission is added to each entry before increment steps into it, so a folder made
    // unreadable is opened again in time to be walked.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // The root's own permissions are restored too, since the walk visits only what lies inside it.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  // Checked after opening and again after writing, so a failed write throws too.
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  // istreambuf_iterator reads every byte, whitespace included, to the end of the file.
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::filesystem::path fixtures_dir() { return VELMORA_FIXTURES_DIR; }

RawPixels zone_plate(int side) {
  RawPixels plate;
  plate.width = side;
  plate.height = side;
  plate.channels = 1;
  plate.data.resize(size_t(side) * size_t(side));
  const double pi = std::acos(-1.0);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double dx = x - side / 2.0, dy = y - side / 2.0;
      // The phase's derivative, pi * r / (side / 2), reaches pi (the limit) at the edge.
      const double phase = pi * (dx * dx + dy * dy) / side;
      // Values run from 0.5 to 254.5 before rounding, so samples lie between 1 and 255. The
      // centre, at phase 0, gives lround(254.5) = 255.
      plate.data[size_t(y) * size_t(side) + size_t(x)] =
          uint8_t(std::lround(127.5 + 127 * std::cos(phase)));
    }
  }
  return plate;
}

// Each pixel is measured from its own centre (x + 0.5) to the picture's centre. The deviation is
// the mean of squares less the squared mean, floored at 0 against rounding, and is 0 when no pixel
// falls in the ring.
double ring_rms(const Raster& raster, double inner, double outer) {
  double sum = 0, sum2 = 0;
  size_t n = 0;
  for (int y = 0; y < raster.height; ++y) {
    for (int x = 0; x < raster.width; ++x) {
      const double d = std::hypot(x + 0.5 - raster.width / 2.0, y + 0.5 - raster.height / 2.0);
      if (d < inner || d > outer) continue;
      // Channel index 1 is green in RGB and RGBA rasters.
      const double v = raster.row(y)[size_t(x) * size_t(raster.channels()) + 1];
      sum += v;
      sum2 += v * v;
      ++n;
    }
  }
  if (n == 0) return 0;
  const double mean = sum / double(n);
  return std::sqrt(std::max(0.0, sum2 / double(n) - mean * mean));
}

// Red ramps with x, green with y and blue falls along the diagonal, plus a wavy texture and up to
// 12 of noise on colour samples. Alpha runs from 127 at the left edge to 255 at the right. The
// same seed always gives the same picture.
RawPixels photo_like(int width, int height, int channels, uint32_t seed) {
  RawPixels p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.data.resize(size_t(width) * size_t(height) * size_t(channels));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Dividing by width - 1 puts the last column at exactly 1; a width of 1 divides by 1 instead
      // of 0.
      double fx = double(x) / (width > 1 ? width - 1 : 1);
      double fy = double(y) / (height > 1 ? height - 1 : 1);
      double texture = 30.0 * std::sin(x * 0.21 + std::sin(y * 0.05) * 3.0) *
                       std::cos(y * 0.17 + x * 0.013);
      int v[4] = {int(200 * fx + 40 * fy + texture), int(60 + 150 * fy - texture * 0.5),
                  int(220 - 180 * fx * fy + texture * 0.3), int(255 * (0.5 + 0.5 * fx))};
      uint8_t* q = p.data.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
      for (int c = 0; c < channels; ++c) {
        int value = v[c] + (c < 3 ? noise(rng) : 0);
        // Gray replaces the value above with the mean of the three colours plus a fresh noise
        // draw. The draw made for c < 3 still advances the generator.
        if (channels <= 2 && c == 0) value = (v[0] + v[1] + v[2]) / 3 + noise(rng);
        if (channels == 2 && c == 1) value = v[3];
        q[c] = uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
  }
  return p;
}

namespace {

// libpng's write callback: appends each block to the Bytes given to png_set_write_fn.
void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void png_flush_nothing(png_structp) {}

}  // namespace

Bytes make_png(const RawPixels& pixels, bool interlace) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp to this point, and the test process aborts rather than carry
  // on with a broken fixture.
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, png_append, png_flush_nothing);
  // Indexed by channel count 1 to 4, so entry 0 is never used.
  static const int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                               PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, png_uint_32(pixels.width), png_uint_32(pixels.height), 8,
               kTypes[pixels.channels], interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(size_t(pixels.height));
  for (int y = 0; y < pixels.height; ++y) {
    rows[size_t(y)] = const_cast<png_bytep>(pixels.data.data()) +
                      size_t(y) * size_t(pixels.width) * size_t(pixels.channels);
  }
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// jpeg_std_error's default handler exits the process on a fatal error, so there is no failure
// return. jpeg_mem_dest allocates the output buffer, which is copied and then freed at the end.
Bytes make_jpeg(const RawPixels& pixels, int quality, bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = JDIMENSION(pixels.width);
  cinfo.image_height = JDIMENSION(pixels.height);
  cinfo.input_components = pixels.channels;
  cinfo.in_color_space =
      pixels.channels == 1 ? JCS_GRAYSCALE : pixels.channels == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // TRUE keeps the quantisation tables within baseline limits.
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // next_scanline advances with each row written, so the loop hands libjpeg every row from top to
  // bottom.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data.data()) +
                   size_t(cinfo.next_scanline) * size_t(pixels.width) * size_t(pixels.channels);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

// FILE with an EXIF block (APP1 right after SOI) that holds only the orientation tag: a big-endian
// TIFF header and one IFD entry, as the EXIF standard lays them out.
Bytes with_exif_orientation(const Bytes& file, int orientation) {
  const uint8_t tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8,             // header, IFD at 8
                          0, 1,                                    // one entry
                          0x01, 0x12, 0, 3, 0, 0, 0, 1,            // Orientation, SHORT, 1
                          0, uint8_t(orientation), 0, 0,           // its value
                          0, 0, 0, 0};                             // no next IFD
  // The length counts its own 2 bytes, "Exif" with its two zeros (6) and the 26 TIFF bytes: 34 in
  // all.
  constexpr size_t kLength = 2 + 6 + sizeof tiff;
  const uint8_t head[] = {0xFF, 0xE1, uint8_t(kLength >> 8), uint8_t(kLength & 0xFF),
                          'E', 'x', 'i', 'f', 0, 0};
  // Anything shorter than an SOI marker comes back unchanged.
  if (file.size() < 2) return file;
  Bytes out(file.size() + sizeof head + sizeof tiff);
  uint8_t* p = out.data();
  std::memcpy(p, file.data(), 2);
  std::memcpy(p + 2, head, sizeof head);
  std::memcpy(p + 2 + sizeof head, tiff, sizeof tiff);
  // The block goes between SOI, the first two bytes, and the rest of the file.
  std::memcpy(p + 2 + sizeof head + sizeof tiff, file.data() + 2, file.size() - 2);
  return out;
}

Bytes noise_bytes(size_t n, uint32_t seed) {
  Bytes b(n);
  // Each step is a multiply-add modulo 2^32. Only the top byte is kept, since the low bits of such
  // a generator repeat in short cycles.
  uint32_t s = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    b[i] = uint8_t(s >> 24);
  }
  return b;
}

Bytes with_icc_profile(const Bytes& file, const Bytes& profile) {
  // The marker, its length, "ICC_PROFILE" with its terminating zero, chunk 1 of 1.
  const size_t length = 2 + 12 + 2 + profile.size();
  // The length counts its own 2 bytes, the 12 of "ICC_PROFILE" with its zero, and the chunk number
  // and count. The 16-bit limit leaves 65535 - 16 = 65519 bytes for the profile. A file shorter
  // than SOI, or a larger profile, comes back unchanged.
  if (file.size() < 2 || length > 0xFFFF) return file;
  Bytes marker = {0xFF, 0xE2, uint8_t(length >> 8), uint8_t(length & 0xFF),
                  'I',  'C',  'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
  marker.insert(marker.end(), profile.begin(), profile.end());
  Bytes out(file.begin(), file.begin() + 2);
  out.insert(out.end(), marker.begin(), marker.end());
  out.insert(out.end(), file.begin() + 2, file.end());
  return out;
}

// The peak signal-to-noise ratio of B against A, over every byte (99 dB when they are equal).
double psnr(const Raster& a, const Raster& b) {
  double sum = 0;
  // Sums the squared differences over the bytes both rasters hold; the mean below divides by A's
  // size.
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    const double d = double(a.pixels.data()[i]) - double(b.pixels.data()[i]);
    sum += d * d;
  }
  const double mse = sum / double(a.pixels.size());
  // Equal rasters give 99 instead of an infinite ratio. An error of 1 on every byte gives 10
  // log10(65025), about 48.1 dB.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Only EInvalidGraphic is caught, so any other exception reaches the test.
std::string invalid_graphic_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const EInvalidGraphic& e) {
    return e.what();
  }
  return "(no error)";
}

Raster image_from(int width, int height, PixelFormat format, const Bytes& data) {
  Raster img = Raster::allocate(width, height, format, size_t(1) << 32);
  // DATA must fill the raster exactly; otherwise it throws rather than copy part of a picture.
  if (data.size() != img.pixels.size()) throw std::runtime_error("image_from: size mismatch");
  // The copy is skipped for empty data, whose data() may be null.
  if (!data.empty()) std::memcpy(img.pixels.data(), data.data(), data.size());
  return img;
}

}  // namespace velmora::test
