// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the tests: temporary folders, files, and fixtures made with libpng and
// libjpeg directly (never with the code under test).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "picture/raster.h"

namespace velmora::test {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
// The folder of committed fixtures (tests/fixtures).
std::filesystem::path fixtures_dir();

// Pixels of W x H with CHANNELS (1 gray, 2 gray+alpha, 3 RGB, 4 RGBA) bytes each, rows top first.
struct RawPixels {
  int width = 0;
  int height = 0;
  int channels = 3;
  Bytes data;
};

// N deterministic bytes that differ from one to the next with no pattern, so that a byte out of
// place shows.
Bytes noise_bytes(size_t n, uint32_t seed);

// A deterministic photo-like test picture: gradients, texture and noise.
RawPixels photo_like(int width, int height, int channels = 3, uint32_t seed = 1);

// A gray zone plate of SIDE x SIDE: concentric rings whose frequency grows from nothing at the
// centre to the picture's limit (half a cycle a pixel) at the middle of each edge.
RawPixels zone_plate(int side);
// The RMS of RASTER's green samples about their mean over the ring between radii INNER and OUTER
// (in pixels) around its centre: what is left there of a zone plate's rings.
double ring_rms(const Raster& raster, double inner, double outer);

// A PNG file of PIXELS at 8 bits a sample (libpng); INTERLACE for Adam7.
Bytes make_png(const RawPixels& pixels, bool interlace = false);
// A JPEG file of PIXELS (1 gray, 3 RGB or 4 CMYK channels, the last stored as given with Adobe's
// marker, as libjpeg writes it) with libjpeg at QUALITY; PROGRESSIVE for a progressive scan
// script.
Bytes make_jpeg(const RawPixels& pixels, int quality = 90, bool progressive = false);

// JPEG FILE with an EXIF block (APP1, right after SOI) holding only the orientation tag.
Bytes with_exif_orientation(const Bytes& file, int orientation);
// JPEG FILE with PROFILE (at most 65519 bytes) embedded in one ICC_PROFILE block (APP2, right
// after SOI).
Bytes with_icc_profile(const Bytes& file, const Bytes& profile);

// The peak signal-to-noise ratio of B against A (same layout), in dB over every byte; 99 when the
// two are equal.
double psnr(const Raster& a, const Raster& b);

// The message of the EInvalidGraphic that F throws, or "(no error)" when F returns normally; other
// exceptions pass through. Tables of damaged files compare it with the expected message.
std::string invalid_graphic_message(const std::function<void()>& f);

// Whether F throws an E whose message is MESSAGE. A call that returns normally fails, as does one
// that throws an E with another message; other exceptions pass through. Use it as
// EXPECT_TRUE(test::throws_with_message<EIntOverflow>([] { ... }, "Arithmetic overflow")).
template <typename E, typename F>
::testing::AssertionResult throws_with_message(F&& f, const std::string& message) {
  try {
    f();
  } catch (const E& e) {
    if (e.what() == message) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "threw \"" << e.what() << "\", not \"" << message << "\"";
  }
  return ::testing::AssertionFailure() << "returned without an error; expected \"" << message << "\"";
}

// Builds an Raster of the given format from raw RGB or RGBA bytes.
Raster image_from(int width, int height, PixelFormat format, const Bytes& data);

}  // namespace velmora::test
