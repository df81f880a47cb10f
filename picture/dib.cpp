#include "picture/byte_reader.h"
#include "picture/dib.h"

#include <algorithm>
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

// RLE8 and RLE4 as the BMP standard describes them: runs, end of line, end of bitmap, delta,
// and absolute runs padded to 16 bits. Pixels past the right edge are dropped, never wrapped
// onto the next row; the decode ends at the end-of-bitmap escape, past the last row, or where
// the data ends.
void decode_rle(ByteView data, const DibHeader& h, const Palette& palette, Raster& img) {
  const bool rle4 = h.compression == DibCompression::kRle4;
  const uint8_t* p = data.data();
  const size_t size = data.size();
  size_t i = 0;
  // 64-bit positions: runs and deltas may push them far past the picture without wrapping.
  int64_t x = 0, y = 0;
  uint8_t* row = nullptr;
  auto put = [&](uint32_t index) {
    if (x < h.width && y < h.height) {
      if (!row) row = image_row(img, int32_t(y), h.top_down);
      const auto& c = index < palette.size() ? palette[index] : kBlack;
      std::copy(c.begin(), c.end(), row + x * 3);
    }
    ++x;
  };
  while (y < h.height && size - i >= 2) {
    uint8_t count = p[i], value = p[i + 1];
    i += 2;
    if (count > 0) {
      if (x >= h.width) {
        x += count;
        continue;
      }
      for (int k = 0; k < count; ++k) put(rle4 ? (k & 1 ? value & 0x0f : value >> 4) : value);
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
        size_t bytes = rle4 ? (size_t(value) + 1) / 2 : value;
        size_t padded = (bytes + 1) & ~size_t{1};
        size_t avail = std::min(bytes, size - i);
        size_t n = rle4 ? std::min<size_t>(value, avail * 2) : avail;
        for (size_t k = 0; k < n; ++k) {
          put(rle4 ? (k & 1 ? p[i + k / 2] & 0x0f : p[i + k / 2] >> 4) : p[i + k]);
        }
        if (avail < bytes) return;
        i += std::min(padded, size - i);
        break;
      }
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
    h.colors_used = field(32);
    if (h.header_size >= 52 && !os2_header(h.header_size)) {
      h.red_mask = field(40);
      h.green_mask = field(44);
      h.blue_mask = field(48);
      if (h.header_size >= 56) h.alpha_mask = field(52);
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

  switch (h.bits_per_pixel) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: r.fail("unsupported bit count " + std::to_string(h.bits_per_pixel));
  }

  // The OS/2 headers give 3 and 4 other meanings (Huffman, 24-bit runs): not supported.
  if (os2_header(h.header_size) && compression >= 3) r.fail("unsupported compression");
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
  Raster img = Raster::allocate(h.width, h.height,
                              h.bits_per_pixel == 32 ? PixelFormat::kRgba32 : PixelFormat::kRgb24,
                              max_bytes, format);
  img.bits_per_pixel = h.bits_per_pixel;
  if (h.compression == DibCompression::kRle8 || h.compression == DibCompression::kRle4) {
    decode_rle(pixels, h, palette, img);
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
