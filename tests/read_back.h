// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a written file back with a decoder that is not the program's: djpeg for JPEG, Pillow
// for PNG and WebP, heif-convert for AVIF and djxl for JPEG XL (each of the last two writing a
// PNG that Pillow then reads). What a person's viewer would see, for the tests of the writers.
#pragma once

#include <string>

#include "tests/support/test_support.h"

namespace velmora::test {

struct ReadBack {
  std::string error;      // empty when the file was read
  std::string container;  // as Pillow names the file it read ("PNG", "WEBP"); "JPEG" for djpeg
  std::string mode;       // "RGB", "RGBA", "L", ... as the decoder gave it
  RawPixels pixels;       // 3 or 4 channels
};

// The decoders the formats need, missing ones named ("heif-convert, djxl"); empty when all are
// there. FORMAT is the tool's name of the format ("jpeg", "png", "webp", "avif", "jxl").
std::string missing_decoders(const std::string& format);

// Decodes the file at PATH, written as FORMAT, into a fresh file beside WORK (a folder).
ReadBack read_back(const std::string& path, const std::string& format, const std::string& work);

}  // namespace velmora::test

// Skips the current test when a decoder of FORMAT is missing.
#define VELMORA_NEED_DECODER(format)                                               \
  do {                                                                             \
    const std::string missing = ::velmora::test::missing_decoders(format);         \
    if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;            \
  } while (0)
