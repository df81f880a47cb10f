// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/byte_reader.h"
#include "picture/dib.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "picture/checked.h"
#include "picture/errors.h"

namespace velmora {
namespace {

bool known_header_size(uint32_t size) {
  switch (size) {
    case 12:   // core header
    case 16:   // the short OS/2 2.x header: the first fields of the 64-byte one
    case 40:   // info header
    case 52:   // info header with the colour masks
    case 56:   // ... and the alpha mask
    case 64:   // OS/2 2.x header
    case 108:  // version 4 header
    case 124:  // version 5 header
      return true;
    default:
      return false;
  }
}

bool os2_header(uint32_t size) { return size == 16 || size == 64; }

// A mask is a single run of set bits (or empty): that is what lets a channel be shifted down
// and scaled to 8 bits.
bool contiguous(uint32_t mask) {
  if (mask == 0) return true;
  uint32_t run = mask >> __builtin_ctz(mask);
  return (run & (run + 1)) == 0;
}

// One channel of a bit-field pixel, scaled to 8 bits: wider fields keep their top 8 bits,
// narrower ones are stretched so that the field's maximum gives 255.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(uint32_t m) : mask(m) {
    if (m != 0) {
      shift = __builtin_ctz(m);
      bits = __builtin_popcount(m);
    }
  }

  uint8_t get(uint32_t value) const {
    if (mask == 0) return 0;
    uint32_t c = (value & mask) >> shift;
    if (bits >= 8) return uint8_t(c >> (bits - 8));
    uint32_t max = (1u << bits) - 1;
    return uint8_t((c * 255u + max / 2) / max);
  }
};

constexpr std::array<uint8_t, 3> kBlack{0, 0, 0};

// 64-bit pixels: 1.0 in their fixed point.
constexpr int32_t kFixedOne = 1 << 13;

// 8-bit sRGB of each linear value 0 to kFixedOne, by the sRGB transfer function (IEC
// 61966-2-1): linear below 0.0031308, a 1/2.4 power with offset above.
using LinearToSrgb = std::array<uint8_t, kFixedOne + 1>;
const LinearToSrgb& linear_to_srgb() {
  static const LinearToSrgb table = [] {
    LinearToSrgb t{};
    for (int32_t i = 0; i <= kFixedOne; ++i) {
      double l = double(i) / kFixedOne;
      double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
      t[size_t(i)] = uint8_t(std::lround(std::clamp(e, 0.0, 1.0) * 255));
    }
    return t;
  }();
  return table;
}

// The row of the image that stored row Y becomes.
uint8_t* image_row(Raster& img, int32_t y, bool top_down) {
  return img.row(top_down ? y : img.height - 1 - y);
}

// Decodes the first N pixels of one stored row at SRC (which holds at least their bytes).
void decode_row(const uint8_t* src, int32_t n, const DibHeader& h, const Palette& palette,
                const Channel (&channels)[4], uint8_t* out) {
  auto colour = [&](uint32_t index) -> const std::array<uint8_t, 3>& {
    return index < palette.size() ? palette[index] : kBlack;
  };
  switch (h.bits_per_pixel) {
    case 1:
    case 2:
    case 4:
    case 8: {
      const int bits = h.bits_per_pixel;
      const uint32_t index_mask = (1u << bits) - 1;
      for (int32_t x = 0; x < n; ++x) {
        size_t bit = size_t(x) * size_t(bits);
        uint32_t index = (src[bit / 8] >> (8 - bits - int(bit % 8))) & index_mask;
        const auto& c = colour(index);
        out[0] = c[0];
        out[1] = c[1];
        out[2] = c[2];
        out += 3;
      }
      break;
    }
    case 16:
      for (int32_t x = 0; x < n; ++x, src += 2, out += 3) {
        uint32_t v = uint32_t(src[0]) | uint32_t(src[1]) << 8;
        out[0] = channels[0].get(v);
        out[1] = channels[1].get(v);
        out[2] = channels[2].get(v);
      }
      break;
    case 24:
      for (int32_t x = 0; x < n; ++x, src += 3, out += 3) {
        out[0] = src[2];
        out[1] = src[1];
        out[2] = src[0];
      }
      break;
    case 32:
      if (h.red_mask == 0x00ff0000 && h.green_mask == 0x0000ff00 && h.blue_mask == 0x000000ff &&
          h.alpha_mask == 0xff000000) {
        // The usual layout, blue, green, red, alpha: a byte shuffle.
        for (int32_t x = 0; x < n; ++x, src += 4, out += 4) {
          out[0] = src[2];
          out[1] = src[1];
          out[2] = src[0];
          out[3] = src[3];
        }
        break;
      }
      for (int32_t x = 0; x < n; ++x, src += 4, out += 4) {
        uint32_t v = uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16 |
                     uint32_t(src[3]) << 24;
        out[0] = channels[0].get(v);
        out[1] = channels[1].get(v);
        out[2] = channels[2].get(v);
        // Without an alpha field the fourth byte is padding: the pixel is opaque.
        out[3] = channels[3].mask != 0 ? channels[3].get(v) : 255;
      }
      break;
    case 64: {
      // Blue, green, red, alpha: signed 16-bit fixed point with 13 fraction bits (1.0 is 8192),
      // in linear light. Values outside 0 to 1 are held at the nearer end.
      const LinearToSrgb& to_srgb = linear_to_srgb();
      auto clamp = [](const uint8_t* v) {
        int32_t s = int16_t(uint16_t(v[0] | v[1] << 8));
        return uint32_t(std::clamp<int32_t>(s, 0, kFixedOne));
      };
      for (int32_t x = 0; x < n; ++x, src += 8, out += 4) {
        out[0] = to_srgb[clamp(src + 4)];
        out[1] = to_srgb[clamp(src + 2)];
        out[2] = to_srgb[clamp(src)];
        out[3] = uint8_t((clamp(src + 6) * 255 + kFixedOne / 2) / kFixedOne);
      }
      break;
    }
    default:
      break;  // read_dib_header admits no other depth
  }
}

void decode_uncompressed(ByteView pixels, const DibHeader& h, const Palette& palette,
                         const char* format, Raster& img) {
  const Channel channels[4] = {Channel(h.red_mask), Channel(h.green_mask), Channel(h.blue_mask),
                               Channel(h.alpha_mask)};
  const size_t stride = dib_row_bytes(h.width, h.bits_per_pixel, format);
  for (int32_t y = 0; y < h.height; ++y) {
    // No overflow: the raster of width x height was allocated, and a stored row is at most
    // 4 * width + 3 bytes.
    size_t start = size_t(y) * stride;
    if (start >= pixels.size()) break;  // a cut-off file: the rows it lacks stay black
    size_t avail = std::min(stride, pixels.size() - start);
    int32_t n = int32_t(std::min<size_t>(size_t(h.width), avail * 8 / h.bits_per_pixel));
    decode_row(pixels.data() + start, n, h, palette, channels, image_row(img, y, h.top_down));
  }
}

// RLE8 and RLE4 as the BMP standard describes them, and the RLE24 of OS/2 bitmaps (a run's value
// and an absolute run's pixels are blue, green, red): runs, end of line, end of bitmap, delta,
// and absolute runs padded to 16 bits. Pixels past the right edge are dropped, never wrapped
// onto the next row; the decode ends at the end-of-bitmap escape, past the last row, or where
// the data ends.
void decode_rle(ByteView data, const DibHeader& h, const Palette& palette, Raster& img) {
  const bool rle4 = h.compression == DibCompression::kRle4;
  const bool rle24 = h.compression == DibCompression::kRle24;
  const uint8_t* p = data.data();
  const size_t size = data.size();
  size_t i = 0;
  // 64-bit positions: runs and deltas may push them far past the picture without wrapping.
  int64_t x = 0, y = 0;
  uint8_t* row = nullptr;
  auto put_colour = [&](const std::array<uint8_t, 3>& c) {
    if (x < h.width && y < h.height) {
      if (!row) row = image_row(img, int32_t(y), h.top_down);
      std::copy(c.begin(), c.end(), row + x * 3);
    }
    ++x;
  };
  auto put = [&](uint32_t index) { put_colour(index < palette.size() ? palette[index] : kBlack); };
  auto bgr = [](const uint8_t* q) { return std::array<uint8_t, 3>{q[2], q[1], q[0]}; };
  while (y < h.height && size - i >= 2) {
    uint8_t count = p[i], value = p[i + 1];
    i += 2;
    if (count > 0) {
      std::array<uint8_t, 3> colour{};
      if (rle24) {
        // The run's colour is VALUE (blue) and the two bytes after it.
        if (size - i < 2) return;
        colour = bgr(p + i - 1);
        i += 2;
      }
      if (x >= h.width) {
        x += count;
        continue;
      }
      for (int k = 0; k < count; ++k) {
        if (rle24) put_colour(colour);
        else put(rle4 ? (k & 1 ? value & 0x0f : value >> 4) : value);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        row = nullptr;
        break;
      case 1:  // end of bitmap
        return;
      case 2:  // delta: right and down
        if (size - i < 2) return;
        x += p[i];
        y += p[i + 1];
        i += 2;
        if (p[i - 1] != 0) row = nullptr;
        break;
      default: {  // absolute run of VALUE pixels
        size_t bytes = rle4 ? (size_t(value) + 1) / 2 : rle24 ? size_t(value) * 3 : value;
        size_t padded = (bytes + 1) & ~size_t{1};
        size_t avail = std::min(bytes, size - i);
        size_t n = rle4 ? std::min<size_t>(value, avail * 2) : rle24 ? avail / 3 : avail;
        for (size_t k = 0; k < n; ++k) {
          if (rle24) put_colour(bgr(p + i + 3 * k));
          else put(rle4 ? (k & 1 ? p[i + k / 2] & 0x0f : p[i + k / 2] >> 4) : p[i + k]);
        }
        if (avail < bytes) return;
        i += std::min(padded, size - i);
        break;
      }
    }
  }
}

// The modified Huffman code of ITU-T T.4, 4.1 (tables 2 and 3): a row is runs of white and black
// pixels in turn, starting with white (a run of 0 when the row starts black). A run of 64 or more
// is one or more make-up codes followed by a terminating code of 0 to 63.
struct RunCode {
  uint8_t length;  // bits
  uint16_t code;
  uint16_t run;
};

constexpr RunCode kWhiteCodes[] = {
    {8, 0x35, 0}, {6, 0x07, 1}, {4, 0x07, 2}, {4, 0x08, 3}, {4, 0x0b, 4}, {4, 0x0c, 5},
    {4, 0x0e, 6}, {4, 0x0f, 7}, {5, 0x13, 8}, {5, 0x14, 9}, {5, 0x07, 10}, {5, 0x08, 11},
    {6, 0x08, 12}, {6, 0x03, 13}, {6, 0x34, 14}, {6, 0x35, 15}, {6, 0x2a, 16}, {6, 0x2b, 17},
    {7, 0x27, 18}, {7, 0x0c, 19}, {7, 0x08, 20}, {7, 0x17, 21}, {7, 0x03, 22}, {7, 0x04, 23},
    {7, 0x28, 24}, {7, 0x2b, 25}, {7, 0x13, 26}, {7, 0x24, 27}, {7, 0x18, 28}, {8, 0x02, 29},
    {8, 0x03, 30}, {8, 0x1a, 31}, {8, 0x1b, 32}, {8, 0x12, 33}, {8, 0x13, 34}, {8, 0x14, 35},
    {8, 0x15, 36}, {8, 0x16, 37}, {8, 0x17, 38}, {8, 0x28, 39}, {8, 0x29, 40}, {8, 0x2a, 41},
    {8, 0x2b, 42}, {8, 0x2c, 43}, {8, 0x2d, 44}, {8, 0x04, 45}, {8, 0x05, 46}, {8, 0x0a, 47},
    {8, 0x0b, 48}, {8, 0x52, 49}, {8, 0x53, 50}, {8, 0x54, 51}, {8, 0x55, 52}, {8, 0x24, 53},
    {8, 0x25, 54}, {8, 0x58, 55}, {8, 0x59, 56}, {8, 0x5a, 57}, {8, 0x5b, 58}, {8, 0x4a, 59},
    {8, 0x4b, 60}, {8, 0x32, 61}, {8, 0x33, 62}, {8, 0x34, 63},
    // make-up codes
    {5, 0x1b, 64}, {5, 0x12, 128}, {6, 0x17, 192}, {7, 0x37, 256}, {8, 0x36, 320},
    {8, 0x37, 384}, {8, 0x64, 448}, {8, 0x65, 512}, {8, 0x68, 576}, {8, 0x67, 640},
    {9, 0xcc, 704}, {9, 0xcd, 768}, {9, 0xd2, 832}, {9, 0xd3, 896}, {9, 0xd4, 960},
    {9, 0xd5, 1024}, {9, 0xd6, 1088}, {9, 0xd7, 1152}, {9, 0xd8, 1216}, {9, 0xd9, 1280},
    {9, 0xda, 1344}, {9, 0xdb, 1408}, {9, 0x98, 1472}, {9, 0x99, 1536}, {9, 0x9a, 1600},
    {6, 0x18, 1664}, {9, 0x9b, 1728},
};

constexpr RunCode kBlackCodes[] = {
    {10, 0x37, 0}, {3, 0x02, 1}, {2, 0x03, 2}, {2, 0x02, 3}, {3, 0x03, 4}, {4, 0x03, 5},
    {4, 0x02, 6}, {5, 0x03, 7}, {6, 0x05, 8}, {6, 0x04, 9}, {7, 0x04, 10}, {7, 0x05, 11},
    {7, 0x07, 12}, {8, 0x04, 13}, {8, 0x07, 14}, {9, 0x18, 15}, {10, 0x17, 16},
    {10, 0x18, 17}, {10, 0x08, 18}, {11, 0x67, 19}, {11, 0x68, 20}, {11, 0x6c, 21},
    {11, 0x37, 22}, {11, 0x28, 23}, {11, 0x17, 24}, {11, 0x18, 25}, {12, 0xca, 26},
    {12, 0xcb, 27}, {12, 0xcc, 28}, {12, 0xcd, 29}, {12, 0x68, 30}, {12, 0x69, 31},
    {12, 0x6a, 32}, {12, 0x6b, 33}, {12, 0xd2, 34}, {12, 0xd3, 35}, {12, 0xd4, 36},
    {12, 0xd5, 37}, {12, 0xd6, 38}, {12, 0xd7, 39}, {12, 0x6c, 40}, {12, 0x6d, 41},
    {12, 0xda, 42}, {12, 0xdb, 43}, {12, 0x54, 44}, {12, 0x55, 45}, {12, 0x56, 46},
    {12, 0x57, 47}, {12, 0x64, 48}, {12, 0x65, 49}, {12, 0x52, 50}, {12, 0x53, 51},
    {12, 0x24, 52}, {12, 0x37, 53}, {12, 0x38, 54}, {12, 0x27, 55}, {12, 0x28, 56},
    {12, 0x58, 57}, {12, 0x59, 58}, {12, 0x2b, 59}, {12, 0x2c, 60}, {12, 0x5a, 61},
    {12, 0x66, 62}, {12, 0x67, 63},
    // make-up codes
    {10, 0x0f, 64}, {12, 0xc8, 128}, {12, 0xc9, 192}, {12, 0x5b, 256}, {12, 0x33, 320},
    {12, 0x34, 384}, {12, 0x35, 448}, {13, 0x6c, 512}, {13, 0x6d, 576}, {13, 0x4a, 640},
    {13, 0x4b, 704}, {13, 0x4c, 768}, {13, 0x4d, 832}, {13, 0x72, 896}, {13, 0x73, 960},
    {13, 0x74, 1024}, {13, 0x75, 1088}, {13, 0x76, 1152}, {13, 0x77, 1216}, {13, 0x52, 1280},
    {13, 0x53, 1344}, {13, 0x54, 1408}, {13, 0x55, 1472}, {13, 0x5a, 1536}, {13, 0x5b, 1600},
    {13, 0x64, 1664}, {13, 0x65, 1728},
};

// The make-up codes for runs of 1792 to 2560 that both colours share.
constexpr RunCode kSharedMakeUpCodes[] = {
    {11, 0x08, 1792}, {11, 0x0c, 1856}, {11, 0x0d, 1920}, {12, 0x12, 1984}, {12, 0x13, 2048},
    {12, 0x14, 2112}, {12, 0x15, 2176}, {12, 0x16, 2240}, {12, 0x17, 2304}, {12, 0x1c, 2368},
    {12, 0x1d, 2432}, {12, 0x1e, 2496}, {12, 0x1f, 2560},
};

constexpr int kLongestCode = 13;

// Every code of one colour, looked up by the next 13 bits of the data: the entry of a 13-bit
// value is the code it starts with (length 0: none).
struct RunTable {
  std::array<RunCode, size_t{1} << kLongestCode> entries{};

  explicit RunTable(std::span<const RunCode> own) {
    auto add = [this](const RunCode& c) {
      const int free_bits = kLongestCode - c.length;
      const size_t first = size_t(c.code) << free_bits;
      for (size_t k = 0; k < (size_t{1} << free_bits); ++k) entries[first + k] = c;
    };
    for (const RunCode& c : own) add(c);
    for (const RunCode& c : kSharedMakeUpCodes) add(c);
  }
};

const RunTable& run_table(bool black) {
  static const RunTable white_table(kWhiteCodes), black_table(kBlackCodes);
  return black ? black_table : white_table;
}

// Bits of a byte string, first bit the top bit of the first byte; past the end they read 0.
class BitReader {
 public:
  explicit BitReader(ByteView data) : data_(data) {}
  bool at_end() const { return pos_ >= data_.size() * 8; }
  // Whether N more bits are left.
  bool holds(size_t n) const { return data_.size() * 8 - std::min(pos_, data_.size() * 8) >= n; }
  uint32_t peek(int n) const {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 1 | bit(pos_ + size_t(k));
    return v;
  }
  void skip(size_t n) { pos_ += n; }
  // The 0 bits from here to the next 1 bit or the end, not consumed.
  size_t leading_zeros() const {
    size_t at = pos_;
    while (at < data_.size() * 8 && bit(at) == 0) ++at;
    return at - pos_;
  }

 private:
  uint32_t bit(size_t at) const {
    return at < data_.size() * 8 ? (data_[at / 8] >> (7 - at % 8)) & 1u : 0u;
  }
  ByteView data_;
  size_t pos_ = 0;
};

// OS/2's 1-bit Huffman compression: rows one after the other, each in the modified Huffman code,
// each optionally after an end-of-line code (eleven 0 bits and a 1, after any number of fill
// bits of 0). White runs are palette index 0, black runs index 1 (as a fax's 0 bits are white).
// The decode ends after the last row, at two end-of-line codes in a row (the start of the end of
// the page), at a code the tables do not hold, or where the data ends; what it does not reach
// stays black.
void decode_huffman_1d(ByteView data, const DibHeader& h, const Palette& palette, Raster& img) {
  BitReader bits(data);
  for (int32_t y = 0; y < h.height; ++y) {
    // End-of-line codes before the row; a second one in a row starts the end of the page. No
    // run code starts with more than seven 0 bits.
    for (int eols = 0;; ++eols) {
      const size_t zeros = bits.leading_zeros();
      if (zeros < 11) break;
      bits.skip(zeros + 1);
      if (bits.at_end() || eols > 0) return;
    }
    uint8_t* row = image_row(img, y, h.top_down);
    int64_t x = 0;
    bool black = false;
    while (x < h.width) {
      int64_t run = 0;
      for (;;) {
        if (bits.at_end()) return;
        const RunCode& c = run_table(black).entries[bits.peek(kLongestCode)];
        // A code the tables do not hold, or one that the data's end cuts short.
        if (c.length == 0 || !bits.holds(c.length)) return;
        bits.skip(c.length);
        run += c.run;
        if (c.run < 64) break;  // a terminating code ends the run
      }
      const size_t index = black ? 1 : 0;
      const auto& colour = index < palette.size() ? palette[index] : kBlack;
      // A run past the right edge ends the row there.
      for (const int64_t end = std::min<int64_t>(x + run, h.width); x < end; ++x) {
        std::copy(colour.begin(), colour.end(), row + x * 3);
      }
      black = !black;
    }
  }
}

}  // namespace

size_t DibHeader::palette_entries() const {
  if (indexed()) {
    size_t full = size_t{1} << bits_per_pixel;
    if (colors_used == 0 || colors_used > full) return full;
    return colors_used;
  }
  return colors_used;
}

DibHeader read_dib_header(ByteReader& r) {
  DibHeader h;
  h.header_size = r.u32le();
  if (!known_header_size(h.header_size)) {
    r.fail("unsupported header size " + std::to_string(h.header_size));
  }
  int64_t height = 0;
  uint32_t compression = 0;
  if (h.core()) {
    h.width = r.u16le();
    height = r.u16le();
    r.u16le();  // planes
    h.bits_per_pixel = r.u16le();
  } else {
    ByteView body = r.bytes(h.header_size - 4);
    // Field at OFFSET from the start of the header; the short headers end early and leave the
    // rest 0.
    auto field = [&](size_t offset) -> uint32_t {
      offset -= 4;
      if (offset + 4 > body.size()) return 0;
      return uint32_t(body[offset]) | uint32_t(body[offset + 1]) << 8 |
             uint32_t(body[offset + 2]) << 16 | uint32_t(body[offset + 3]) << 24;
    };
    h.width = int32_t(field(4));
    height = int32_t(field(8));
    h.bits_per_pixel = uint16_t(field(12) >> 16);
    compression = field(16);
    h.image_size = field(20);
    h.colors_used = field(32);
    if (h.header_size >= 52 && !os2_header(h.header_size)) {
      h.red_mask = field(40);
      h.green_mask = field(44);
      h.blue_mask = field(48);
      if (h.header_size >= 56) h.alpha_mask = field(52);
    }
    if (h.header_size >= 108) h.color_space = field(56);
    if (h.header_size >= 124) {
      h.profile_offset = field(112);
      h.profile_size = field(116);
    }
  }

  if (h.width <= 0) r.fail("width of " + std::to_string(h.width));
  if (height == 0) r.fail("height of 0");
  if (height < 0) {
    h.top_down = true;
    height = -height;
  }
  if (height > std::numeric_limits<int32_t>::max()) r.fail("height too large");
  h.height = int32_t(height);

  // Embedded JPEG and PNG data carry their own depth; the header's is 0 as a rule.
  const bool embedded = !h.core() && !os2_header(h.header_size) &&
                        (compression == uint32_t(DibCompression::kJpeg) ||
                         compression == uint32_t(DibCompression::kPng));
  switch (h.bits_per_pixel) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: case 64: break;
    default:
      if (!embedded) r.fail("unsupported bit count " + std::to_string(h.bits_per_pixel));
  }

  // The OS/2 headers give 3 and 4 other meanings: the 1-bit Huffman code and 24-bit runs.
  if (os2_header(h.header_size)) {
    if (compression == 3) {
      if (h.bits_per_pixel != 1) r.fail("Huffman 1D compression at " + std::to_string(h.bits_per_pixel) + " bits per pixel");
      compression = uint32_t(DibCompression::kHuffman1D);
    } else if (compression == 4) {
      if (h.bits_per_pixel != 24) r.fail("RLE24 compression at " + std::to_string(h.bits_per_pixel) + " bits per pixel");
      compression = uint32_t(DibCompression::kRle24);
    } else if (compression > 4) {
      r.fail("unsupported compression");
    }
  }
  const bool bitfields = compression == uint32_t(DibCompression::kBitfields) ||
                         compression == uint32_t(DibCompression::kAlphaBitfields);
  switch (compression) {
    case uint32_t(DibCompression::kRgb):
      break;
    case uint32_t(DibCompression::kRle8):
      if (h.bits_per_pixel != 8) r.fail("RLE8 compression at " + std::to_string(h.bits_per_pixel) + " bits per pixel");
      break;
    case uint32_t(DibCompression::kRle4):
      if (h.bits_per_pixel != 4) r.fail("RLE4 compression at " + std::to_string(h.bits_per_pixel) + " bits per pixel");
      break;
    case uint32_t(DibCompression::kBitfields):
    case uint32_t(DibCompression::kAlphaBitfields):
      if (h.bits_per_pixel != 16 && h.bits_per_pixel != 32) {
        r.fail("bit fields at " + std::to_string(h.bits_per_pixel) + " bits per pixel");
      }
      break;
    case uint32_t(DibCompression::kJpeg):
    case uint32_t(DibCompression::kPng):
      if (!embedded) r.fail("unsupported compression");
      break;
    case uint32_t(DibCompression::kHuffman1D):
    case uint32_t(DibCompression::kRle24):
      break;  // checked with the OS/2 header above
    default:
      r.fail("unsupported compression");
  }
  h.compression = DibCompression(compression);

  if (bitfields) {
    // A 40-byte header is followed by its masks: red, green, blue (and alpha for the
    // alpha variant). The longer headers hold them.
    if (h.header_size == 40) {
      h.red_mask = r.u32le();
      h.green_mask = r.u32le();
      h.blue_mask = r.u32le();
      if (h.compression == DibCompression::kAlphaBitfields) h.alpha_mask = r.u32le();
    }
    for (uint32_t m : {h.red_mask, h.green_mask, h.blue_mask, h.alpha_mask}) {
      if (!contiguous(m)) r.fail("bit field mask is not contiguous");
    }
  } else if (h.bits_per_pixel == 16) {
    h.red_mask = 0x7c00;  // 5-5-5, the top bit unused
    h.green_mask = 0x03e0;
    h.blue_mask = 0x001f;
    h.alpha_mask = 0;
  } else if (h.bits_per_pixel == 32) {
    h.red_mask = 0x00ff0000;  // blue, green, red, and the fourth byte kept as alpha
    h.green_mask = 0x0000ff00;
    h.blue_mask = 0x000000ff;
    h.alpha_mask = 0xff000000;
  }
  return h;
}

Palette read_dib_palette(ByteReader& r, const DibHeader& h, size_t count) {
  const size_t entry = h.palette_entry_size();
  if (r.remaining() / entry < count) {
    r.fail("palette shorter than " + std::to_string(count) + " entries");
  }
  Palette palette(count);
  ByteView bytes = r.bytes(count * entry);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes.data() + i * entry;
    palette[i] = {e[2], e[1], e[0]};
  }
  return palette;
}

size_t dib_row_bytes(int32_t width, int bits_per_pixel, const char* format) {
  size_t bits = checked_size_mul(size_t(width > 0 ? width : 0), size_t(bits_per_pixel), format);
  return checked_size_add(bits, 31, format) / 32 * 4;
}

Raster decode_dib_pixels(ByteView pixels, const DibHeader& h, const Palette& palette,
                        size_t max_bytes, const char* format) {
  if (h.embedded_image()) throw EInvalidGraphic(std::string(format) + ": unsupported compression");
  const bool alpha = h.bits_per_pixel == 32 || h.bits_per_pixel == 64;
  Raster img = Raster::allocate(h.width, h.height,
                              alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24,
                              max_bytes, format);
  img.bits_per_pixel = h.bits_per_pixel;
  if (h.compression == DibCompression::kRle8 || h.compression == DibCompression::kRle4 ||
      h.compression == DibCompression::kRle24) {
    decode_rle(pixels, h, palette, img);
  } else if (h.compression == DibCompression::kHuffman1D) {
    decode_huffman_1d(pixels, h, palette, img);
  } else {
    decode_uncompressed(pixels, h, palette, format, img);
  }
  return img;
}

void read_and_mask(Raster& img, ByteView bits, bool top_down) {
  img.allocate_mask();
  const size_t stride = (size_t(img.width) + 31) / 32 * 4;
  for (int32_t y = 0; y < img.height; ++y) {
    size_t start = size_t(y) * stride;
    if (start >= bits.size()) break;
    size_t avail = std::min(stride, bits.size() - start);
    size_t n = std::min<size_t>(size_t(img.width), avail * 8);
    const uint8_t* src = bits.data() + start;
    uint8_t* m = img.mask_row(top_down ? y : img.height - 1 - y);
    for (size_t x = 0; x < n; ++x) m[x] = (src[x / 8] >> (7 - x % 8)) & 1;
  }
}

}  // namespace velmora
