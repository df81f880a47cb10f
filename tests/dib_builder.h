// SPDX-License-Identifier: GPL-3.0-or-later
// Builds device-independent bitmaps, BMP files and ICO/CUR files byte by byte for the BMP and
// ICO tests. Only the layout of the headers is built here; the pixel bytes are written out by
// each test, so that a test states exactly what the file holds.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "picture/raster.h"
#include "tests/support/test_support.h"

namespace velmora::test {

inline void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

inline void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

using Rgb = std::array<uint8_t, 3>;

struct Dib {
  uint32_t header_size = 40;
  int32_t width = 1;
  int32_t height = 1;  // as stored: an ICO entry gives twice the picture's height
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t colors_used = 0;
  // Masks: after a 40-byte header they follow it; in longer headers they sit inside (red,
  // green, blue, alpha at bytes 40 to 55).
  std::vector<uint32_t> masks;
  std::vector<Rgb> palette;  // written blue, green, red (and a 0 byte unless core)
  Bytes pixels;              // everything after the palette: colour rows, AND mask

  // The header, the masks that follow a 40-byte header, and the palette.
  Bytes head() const {
    Bytes b;
    put32(b, header_size);
    if (header_size == 12) {
      put16(b, uint32_t(width));
      put16(b, uint32_t(height));
      put16(b, 1);
      put16(b, bits);
    } else {
      put32(b, uint32_t(width));
      put32(b, uint32_t(height));
      put16(b, 1);
      put16(b, bits);
      put32(b, compression);
      put32(b, 0);  // image size
      put32(b, 2835);
      put32(b, 2835);
      put32(b, colors_used);
      put32(b, 0);
      size_t i = 0;
      if (header_size > 40) {
        for (; i < masks.size() && b.size() + 4 <= header_size; ++i) put32(b, masks[i]);
      }
      b.resize(header_size, 0);
      for (; i < masks.size(); ++i) put32(b, masks[i]);
    }
    for (const Rgb& c : palette) {
      b.push_back(c[2]);
      b.push_back(c[1]);
      b.push_back(c[0]);
      if (header_size != 12) b.push_back(0);
    }
    return b;
  }

  Bytes bytes() const {
    Bytes b = head();
    append(b, pixels);
    return b;
  }
};

// A BMP file: file header, DIB header and palette, pixels at their offset (by default right
// after the palette).
inline Bytes bmp_file(const Dib& dib, int64_t pixel_offset = -1) {
  Bytes head = dib.head();
  uint32_t offset = pixel_offset < 0 ? uint32_t(14 + head.size()) : uint32_t(pixel_offset);
  Bytes b{'B', 'M'};
  put32(b, uint32_t(14 + head.size() + dib.pixels.size()));
  put32(b, 0);
  put32(b, offset);
  append(b, head);
  if (b.size() < offset) b.resize(offset, 0);
  append(b, dib.pixels);
  return b;
}

struct IcoEntry {
  Bytes data;                // a DIB or a PNG file
  uint8_t width = 0;         // the directory's own bytes, which the decoder does not trust
  uint8_t height = 0;
  uint16_t planes_or_x = 1;  // a cursor's hot spot
  uint16_t bits_or_y = 0;
};

// An ICO (type 1) or CUR (type 2) file with the entries' data after the directory, in order.
inline Bytes ico_file(const std::vector<IcoEntry>& entries, uint16_t type = 1) {
  Bytes b;
  put16(b, 0);
  put16(b, type);
  put16(b, uint32_t(entries.size()));
  uint32_t offset = uint32_t(6 + 16 * entries.size());
  for (const IcoEntry& e : entries) {
    b.push_back(e.width);
    b.push_back(e.height);
    b.push_back(0);
    b.push_back(0);
    put16(b, e.planes_or_x);
    put16(b, e.bits_or_y);
    put32(b, uint32_t(e.data.size()));
    put32(b, offset);
    offset += uint32_t(e.data.size());
  }
  for (const IcoEntry& e : entries) append(b, e.data);
  return b;
}

// The colour of pixel (X, Y) of IMG, red, green, blue.
inline Rgb rgb_at(const Raster& img, int x, int y) {
  const uint8_t* p = img.row(y) + size_t(x) * size_t(img.channels());
  return {p[0], p[1], p[2]};
}

// Every pixel of IMG, rows top first.
inline std::vector<Rgb> all_rgb(const Raster& img) {
  std::vector<Rgb> v;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) v.push_back(rgb_at(img, x, y));
  }
  return v;
}

}  // namespace velmora::test
