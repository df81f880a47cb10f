// SPDX-License-Identifier: GPL-3.0-or-later
// Running the formats' own command-line tools from a test (to make files and to decode them as the
// library's authors do), reading what they write (PNM and PAM), and comparing a decoded raster
// with their pixels. A test whose tool is absent skips with the tool's name.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/raster.h"
#include "tests/support/test_support.h"

namespace velmora::test {

// The tool's full path when it is on the PATH (or NAME itself, a path, when it names an
// executable), else empty.
std::string find_tool(const std::string& name);

// Runs ARGV (ARGV[0] searched on the PATH) with no shell, its output thrown away; true when it
// exits with 0.
bool run_tool(const std::vector<std::string>& argv);

// A binary PNM (P5 gray, P6 RGB) or PAM (P7: GRAYSCALE, RGB, RGB_ALPHA, GRAYSCALE_ALPHA) file at 8
// or 16 bits a sample (16 brought to 8 by the high byte); data empty when it is none of these.
RawPixels read_pnm(const Bytes& file);

// Compares every pixel of IMG with REF (channels 1 to 4; gray is spread to R = G = B, missing alpha
// is opaque) within TOLERANCE a sample; reports the first few differences.
::testing::AssertionResult same_pixels(const Raster& img, const RawPixels& ref, int tolerance = 0);

// A minimal EXIF block (TIFF header, one directory with the Orientation tag) declaring
// ORIENTATION, in big- or little-endian order.
Bytes exif_with_orientation(int orientation, bool big_endian);

// A DNG at PATH (and its bytes) of W x H 16-bit samples in an RGGB mosaic of a smooth colour
// picture, with the tags a raw developer needs (a camera whose colours are sRGB's, a daylight
// white balance) and ORIENTATION (a TIFF orientation tag value), written with libtiff.
Bytes write_dng(const std::string& path, int w, int h, uint16_t orientation);

// RawPixels of a raster: 3 or 4 channels as it holds them.
RawPixels pixels_of(const Raster& img);

}  // namespace velmora::test

// Skips the current test when TOOL is not installed.
#define VELMORA_NEED_TOOL(tool)                                              \
  do {                                                                       \
    if (::velmora::test::find_tool(tool).empty()) GTEST_SKIP() << tool " is not installed"; \
  } while (0)
