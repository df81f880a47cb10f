// SPDX-License-Identifier: GPL-3.0-or-later
// The image data of a PNG file: IDAT chunks walked and checked, the zlib stream inflated whole by
// libdeflate, the rows unfiltered and converted. See png_chunks.h for what it takes and what it
// leaves to libpng.
#include "picture/png_chunks.h"

#include <libdeflate.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "picture/errors.h"
#include "picture/load_budget.h"

namespace velmora {
namespace {

constexpr size_t kChunkOverhead = 12;  // length, type, CRC
constexpr uint32_t kLargestChunk = 0x7fffffffu;  // the PNG standard, 5.3

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The chunk at POS of FILE whose type is TYPE (any type for null), complete and with the right CRC: its data and
// length. False when it is another chunk, cut off or damaged.
bool chunk_at(ByteView file, size_t pos, const char* type, const uint8_t*& data, uint32_t& length) {
  if (pos > file.size() || file.size() - pos < kChunkOverhead) return false;
  const uint8_t* p = file.data() + pos;
  if (type && std::memcmp(p + 4, type, 4) != 0) return false;
  length = be32(p);
  if (length > kLargestChunk || length > file.size() - pos - kChunkOverhead) return false;
  data = p + 8;
  const uint32_t crc = uint32_t(libdeflate_crc32(0, p + 4, size_t(length) + 4));
  return crc == be32(p + 8 + length);
}

// The chunks after the image data that this path passes over, as libpng does (it keeps only
// text and times from there that the picture does not use): at most this many, each at most
// this long; more or longer ones are libpng's to judge, under its own limits.
constexpr int kMostChunksAfterImage = 16;
constexpr uint32_t kLongestChunkAfterImage = 64 << 10;

// Whether the chunk of TYPE with DATA of LENGTH, after the image data, is one the picture does
// not need: a time, a text chunk not keyed as the XMP packet, or an ancillary chunk libpng does
// not know. Any other (an eXIf, a chunk out of place) leaves the file to libpng.
bool ignorable_after_image(const uint8_t* type, const uint8_t* data, uint32_t length) {
  if (length > kLongestChunkAfterImage || (type[0] & 0x20) == 0) return false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = type[i] | 0x20;  // libpng refuses a type that is not four letters
    if (c < 'a' || c > 'z') return false;
  }
  const auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
  if (is("tIME")) return true;
  if (is("tEXt") || is("zTXt") || is("iTXt")) {
    static constexpr char kXmpKey[] = "XML:com.adobe.xmp";
    const size_t key = sizeof kXmpKey;  // with its terminating zero
    return !(length >= key && std::memcmp(data, kXmpKey, key) == 0);
  }
  static constexpr const char* kKnown[] = {"bKGD", "cHRM", "eXIf", "gAMA", "hIST", "iCCP",
                                           "oFFs", "pCAL", "pHYs", "sBIT", "sCAL", "sPLT",
                                           "sRGB", "tRNS"};
  for (const char* known : kKnown) {
    if (is(known)) return false;
  }
  return true;
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The Adam7 passes (the PNG standard, 8.2): first column and row, and the steps between them.
struct Pass {
  uint32_t x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWhole = {0, 0, 1, 1};

uint32_t pass_extent(uint32_t size, uint32_t start, uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

#if defined(__SSE2__)
// Sub, Average and Paeth on pixels of 3 or 4 bytes, a pixel at a time in 16-bit lanes: each
// pixel depends on the one before it, so the gain is doing its bytes at once, branch-free.
template <size_t kBpp>
__m128i load_pixel(const uint8_t* p) {
  // Put together in a register: three bytes copied through memory would stall the load that
  // reads them back.
  uint32_t v;
  if constexpr (kBpp == 4) {
    std::memcpy(&v, p, 4);
  } else {
    uint16_t low;
    std::memcpy(&low, p, 2);
    v = uint32_t(low) | uint32_t(p[2]) << 16;
  }
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128());
}

template <size_t kBpp>
void store_pixel(uint8_t* p, __m128i v) {
  const uint32_t packed = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
  std::memcpy(p, &packed, kBpp);
}

template <size_t kBpp, int kType>
void unfilter_pixels(uint8_t* row, const uint8_t* prev, size_t row_bytes) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  for (size_t i = 0; i + kBpp <= row_bytes; i += kBpp) {
    const __m128i x = load_pixel<kBpp>(row + i);
    __m128i predicted;
    if constexpr (kType == 1) {
      predicted = a;
    } else {
      const __m128i b = load_pixel<kBpp>(prev + i);
      if constexpr (kType == 3) {
        predicted = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
      } else {
        __m128i pa = _mm_sub_epi16(b, c), pb = _mm_sub_epi16(a, c);
        __m128i pc = _mm_add_epi16(pa, pb);
        pa = _mm_max_epi16(pa, _mm_sub_epi16(zero, pa));
        pb = _mm_max_epi16(pb, _mm_sub_epi16(zero, pb));
        pc = _mm_max_epi16(pc, _mm_sub_epi16(zero, pc));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i take_a = _mm_cmpeq_epi16(pa, smallest);
        const __m128i take_b = _mm_cmpeq_epi16(pb, smallest);
        const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
        predicted = _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, b_or_c));
      }
      c = b;
    }
    // Bytes wrap within their lanes: the high byte of each 16-bit lane stays zero.
    a = _mm_and_si128(_mm_add_epi16(x, predicted), _mm_set1_epi16(0xff));
    store_pixel<kBpp>(row + i, a);
  }
}
#endif

// Undoes the filter of one row of ROW_BYTES in place (the PNG standard, 9): PREV is the row
// above as unfiltered, or zeros for a pass's first row. False for an unknown filter type.
bool unfilter(uint8_t type, uint8_t* row, const uint8_t* prev, size_t row_bytes, size_t bpp) {
#if defined(__SSE2__)
  if (bpp == 3 || bpp == 4) {
    using Kernel = void (*)(uint8_t*, const uint8_t*, size_t);
    static constexpr Kernel kKernels[2][3] = {
        {unfilter_pixels<3, 1>, unfilter_pixels<3, 3>, unfilter_pixels<3, 4>},
        {unfilter_pixels<4, 1>, unfilter_pixels<4, 3>, unfilter_pixels<4, 4>}};
    const int k = type == 1 ? 0 : type == 3 ? 1 : type == 4 ? 2 : -1;
    if (k >= 0) {
      kKernels[bpp - 3][k](row, prev, row_bytes);
      return true;
    }
  }
#endif
  switch (type) {
    case 0:
      return true;
    case 1:
      for (size_t i = bpp; i < row_bytes; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < row_bytes; ++i) row[i] = uint8_t(row[i] + prev[i]);
      return true;
    case 3:
      for (size_t i = 0; i < bpp; ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
      for (size_t i = bpp; i < row_bytes; ++i) {
        row[i] = uint8_t(row[i] + ((unsigned(row[i - bpp]) + prev[i]) >> 1));
      }
      return true;
    case 4:
      for (size_t i = 0; i < bpp; ++i) row[i] = uint8_t(row[i] + prev[i]);
      for (size_t i = bpp; i < row_bytes; ++i) {
        const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        row[i] = uint8_t(row[i] + pred);
      }
      return true;
    default:
      return false;
  }
}

// Turns one unfiltered row of COUNT pixels into 8-bit RGB or RGBA (OUT_CHANNELS) as libpng's
// transformations in png_decoder.cpp do.
class RowConverter {
 public:
  RowConverter(const PngImageHeader& h, int out_channels) : h_(h), out_(out_channels) {
    if (h.color_type == 3) {
      // libpng keeps 256 entries, zeros past the palette's end, and full alpha past tRNS's end.
      for (int i = 0; i < 256; ++i) {
        const bool in = i < h.palette_entries;
        lut_[i * 4 + 0] = in ? h.palette[i * 3 + 0] : 0;
        lut_[i * 4 + 1] = in ? h.palette[i * 3 + 1] : 0;
        lut_[i * 4 + 2] = in ? h.palette[i * 3 + 2] : 0;
        lut_[i * 4 + 3] = h.has_trns && i < h.trns_entries ? h.trns_alpha[i] : 255;
      }
    }
  }

  void convert(const uint8_t* in, uint32_t count, uint8_t* out) const {
    const int depth = h_.bit_depth;
    switch (h_.color_type) {
      case 0:
        if (depth < 8) {
          gray_low_depth(in, count, out);
        } else {
          const size_t step = depth / 8;
          const unsigned trns = depth == 8 ? (h_.trns_gray & 0xffu) : h_.trns_gray;
          for (uint32_t i = 0; i < count; ++i, in += step) {
            const uint8_t v = in[0];
            out[0] = out[1] = out[2] = v;
            if (out_ == 4) {
              const unsigned sample = depth == 8 ? v : (unsigned(in[0]) << 8 | in[1]);
              out[3] = sample == trns ? 0 : 255;
            }
            out += out_;
          }
        }
        break;
      case 2:
        if (depth == 8) {
          if (out_ == 3) {
            std::memcpy(out, in, size_t(count) * 3);
          } else {
            const uint8_t r = uint8_t(h_.trns_red), g = uint8_t(h_.trns_green),
                          b = uint8_t(h_.trns_blue);
            for (uint32_t i = 0; i < count; ++i, in += 3, out += 4) {
              out[0] = in[0], out[1] = in[1], out[2] = in[2];
              out[3] = (in[0] == r && in[1] == g && in[2] == b) ? 0 : 255;
            }
          }
        } else {
          for (uint32_t i = 0; i < count; ++i, in += 6, out += out_) {
            out[0] = in[0], out[1] = in[2], out[2] = in[4];
            if (out_ == 4) {
              const bool clear = (unsigned(in[0]) << 8 | in[1]) == h_.trns_red &&
                                 (unsigned(in[2]) << 8 | in[3]) == h_.trns_green &&
                                 (unsigned(in[4]) << 8 | in[5]) == h_.trns_blue;
              out[3] = clear ? 0 : 255;
            }
          }
        }
        break;
      case 3: {
        const unsigned mask = (1u << depth) - 1;
        for (uint32_t i = 0; i < count; ++i, out += out_) {
          const size_t bit = size_t(i) * size_t(depth);
          const unsigned index =
              depth == 8 ? in[i] : (unsigned(in[bit / 8]) >> (8 - depth - int(bit % 8))) & mask;
          std::memcpy(out, lut_ + index * 4, size_t(out_));
        }
        break;
      }
      case 4:
        for (uint32_t i = 0; i < count; ++i, out += 4) {
          const size_t at = depth == 8 ? size_t(i) * 2 : size_t(i) * 4;
          out[0] = out[1] = out[2] = in[at];
          out[3] = in[at + size_t(depth / 8)];
        }
        break;
      case 6:
        if (depth == 8) {
          std::memcpy(out, in, size_t(count) * 4);
        } else {
          for (uint32_t i = 0; i < count; ++i, in += 8, out += 4) {
            out[0] = in[0], out[1] = in[2], out[2] = in[4], out[3] = in[6];
          }
        }
        break;
    }
  }

 private:
  void gray_low_depth(const uint8_t* in, uint32_t count, uint8_t* out) const {
    const int depth = h_.bit_depth;
    const unsigned mask = (1u << depth) - 1, scale = 255 / mask;
    const unsigned trns = h_.trns_gray & mask;
    for (uint32_t i = 0; i < count; ++i, out += out_) {
      const size_t bit = size_t(i) * size_t(depth);
      const unsigned sample = (unsigned(in[bit / 8]) >> (8 - depth - int(bit % 8))) & mask;
      out[0] = out[1] = out[2] = uint8_t(sample * scale);
      if (out_ == 4) out[3] = sample == trns ? 0 : 255;
    }
  }

  const PngImageHeader& h_;
  const int out_;
  uint8_t lut_[256 * 4] = {};
};

int channels_of_type(int color_type) {
  switch (color_type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

}  // namespace

bool png_depth_allowed(int color_type, int depth) {
  switch (color_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

bool decode_png_image_data(ByteView file, size_t idat_start, const PngImageHeader& h,
                           const LoadOptions& options, const char* format, Raster& out) {
  out = Raster();
  if (!png_depth_allowed(h.color_type, h.bit_depth) || h.width == 0 || h.height == 0 ||
      h.width > uint32_t(INT32_MAX) || h.height > uint32_t(INT32_MAX)) {
    return false;
  }
  // A palette image needs its palette; tRNS beside an alpha channel is libpng's to judge.
  if (h.color_type == 3 && (h.palette == nullptr || h.palette_entries <= 0)) return false;
  if (h.has_trns && (h.color_type & 4) != 0) return false;
  if (h.has_trns && h.color_type == 3 && (h.trns_alpha == nullptr || h.trns_entries <= 0)) {
    return false;
  }

  // The IDAT chunks, one after another, each complete with its CRC, and IEND straight after
  // them: anything between or after them (an eXIf, a text chunk) is left to libpng.
  std::vector<std::pair<const uint8_t*, uint32_t>> parts;
  size_t pos = idat_start;
  size_t compressed = 0;
  for (;;) {
    const uint8_t* data;
    uint32_t length;
    if (!chunk_at(file, pos, "IDAT", data, length)) break;
    parts.emplace_back(data, length);
    compressed += length;
    pos += kChunkOverhead + length;
  }
  if (parts.empty()) return false;
  // The chunks after the image data, up to IEND: a few small ones that hold nothing the picture
  // keeps (a time, text other than the XMP packet, chunks libpng does not know).
  for (int after = 0;; ++after) {
    const uint8_t* data;
    uint32_t length;
    if (chunk_at(file, pos, "IEND", data, length)) {
      if (length != 0) return false;
      break;
    }
    if (after == kMostChunksAfterImage || !chunk_at(file, pos, nullptr, data, length) ||
        !ignorable_after_image(data - 4, data, length)) {
      return false;
    }
    pos += kChunkOverhead + length;
  }

  // The sizes of the inflated stream: a filter byte and the packed samples of every row of every
  // pass that has pixels.
  const int channels = channels_of_type(h.color_type);
  const uint64_t bits_per_pixel = uint64_t(channels) * uint64_t(h.bit_depth);
  const size_t bpp = size_t(std::max<uint64_t>(1, bits_per_pixel / 8));
  const Pass* passes = h.interlaced ? kAdam7 : &kWhole;
  const int pass_count = h.interlaced ? 7 : 1;
  uint64_t inflated = 0;
  size_t widest_row = 0;
  for (int p = 0; p < pass_count; ++p) {
    const uint64_t pw = pass_extent(h.width, passes[p].x0, passes[p].dx);
    const uint64_t ph = pass_extent(h.height, passes[p].y0, passes[p].dy);
    if (pw == 0 || ph == 0) continue;
    const uint64_t row_bytes = (pw * bits_per_pixel + 7) / 8;
    uint64_t pass_bytes;
    if (__builtin_mul_overflow(row_bytes + 1, ph, &pass_bytes)) return false;
    if (__builtin_add_overflow(inflated, pass_bytes, &inflated)) return false;
    widest_row = std::max(widest_row, size_t(row_bytes));
  }

  const bool alpha = h.has_trns || (h.color_type & 4) != 0;
  const PixelFormat pixel_format = alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24;
  const int out_channels = alpha ? 4 : 3;
  // The picture is admitted (and a picture past the limits fails) exactly as libpng's path does.
  LoadBudget budget(options, format);
  const size_t raster_bytes = budget.reserve(int32_t(h.width), int32_t(h.height), pixel_format);
  // 8-bit RGB or RGBA rows in one pass are the raster's rows once their filter bytes are gone:
  // the stream is inflated into the raster's own memory (a byte a row larger), each row is
  // unfiltered where it lies and moved up over the filter bytes before it.
  const bool in_place = !h.interlaced && h.bit_depth == 8 && !h.has_trns &&
                        (h.color_type == 2 || h.color_type == 6);

  // The inflated stream (unless it is the raster), the joined IDAT data when there are several
  // chunks and a row of zeros above the first must fit in what the budget has left; otherwise
  // libpng's path decodes row by row.
  const size_t joined = parts.size() > 1 ? compressed : 0;
  const uint64_t working =
      (in_place ? inflated - raster_bytes : inflated) + joined + widest_row * 2;
  if (inflated > SIZE_MAX / 2 || working > budget.bytes_left()) return false;
  budget.spend(size_t(working));
  PixelBuffer stream, join;
  try {
    stream = PixelBuffer::for_overwrite(size_t(inflated));
    if (joined) join = PixelBuffer::for_overwrite(joined);
  } catch (const EOutOfMemory&) {
    return false;
  }
  // A caller that no longer wants the picture is answered between the stages and every few rows.
  constexpr uint32_t kRowsBetweenStopChecks = 64;
  const auto check_stop = [&options] {
    if (stop_requested(options)) throw ELoadStopped();
  };
  // A large stream's pages are taken before the inflate, a piece at a time: the system's zeroing
  // of fresh pages on their first touch then costs as much as the inflate itself, and is answered
  // between pieces rather than only once the one call that inflates the whole has returned.
  constexpr size_t kTouchPiece = size_t{16} << 20;
  if (inflated > 4 * kTouchPiece) {
    for (size_t at = 0; at < size_t(inflated); at += kTouchPiece) {
      check_stop();
      std::memset(stream.data() + at, 0, std::min(kTouchPiece, size_t(inflated) - at));
    }
  }
  const uint8_t* input = parts.front().first;
  if (joined) {
    uint8_t* at = join.data();
    for (const auto& [data, length] : parts) {
      std::memcpy(at, data, length);
      at += length;
    }
    input = join.data();
  }

  // The stream must be exactly one zlib stream, its Adler-32 right, holding exactly the rows.
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) return false;
  size_t used_in = 0, produced = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress_ex(inflater.get(), input, compressed, stream.data(),
                                    size_t(inflated), &used_in, &produced);
  if (result != LIBDEFLATE_SUCCESS || used_in != compressed || produced != inflated) return false;
  join = PixelBuffer();
  check_stop();

  const std::vector<uint8_t> zeros(widest_row, 0);
  if (in_place) {
    const size_t row_bytes = size_t(h.width) * size_t(out_channels);
    uint8_t* base = stream.data();
    const uint8_t* prev = zeros.data();
    for (uint32_t y = 0; y < h.height; ++y) {
      if (y % kRowsBetweenStopChecks == 0) check_stop();
      uint8_t* row = base + size_t(y) * (row_bytes + 1);
      if (!unfilter(row[0], row + 1, prev, row_bytes, bpp)) return false;
      uint8_t* dest = base + size_t(y) * row_bytes;
      std::memmove(dest, row + 1, row_bytes);
      prev = dest;
    }
    stream.truncate(raster_bytes);
    out = Raster::of_pixels(int32_t(h.width), int32_t(h.height), pixel_format, std::move(stream),
                            format);
    out.bits_per_pixel = h.bit_depth * channels;
    return true;
  }

  Raster img;
  try {
    img = Raster::allocate_for_overwrite(int32_t(h.width), int32_t(h.height), pixel_format,
                                         raster_bytes, format);
  } catch (const EOutOfMemory&) {
    return false;
  }
  img.bits_per_pixel = h.bit_depth * channels;
  const RowConverter converter(h, out_channels);
  std::vector<uint8_t> pixels(h.interlaced ? size_t(h.width) * size_t(out_channels) : 0);
  uint8_t* at = stream.data();
  const size_t stride = img.stride();
  for (int p = 0; p < pass_count; ++p) {
    const Pass& pass = passes[p];
    const uint32_t pw = pass_extent(h.width, pass.x0, pass.dx);
    const uint32_t ph = pass_extent(h.height, pass.y0, pass.dy);
    if (pw == 0 || ph == 0) continue;
    const size_t row_bytes = size_t((uint64_t(pw) * bits_per_pixel + 7) / 8);
    const uint8_t* prev = zeros.data();
    for (uint32_t r = 0; r < ph; ++r) {
      if (r % kRowsBetweenStopChecks == 0) check_stop();
      uint8_t* row = at + 1;
      if (!unfilter(at[0], row, prev, row_bytes, bpp)) return false;
      const uint32_t y = pass.y0 + r * pass.dy;
      uint8_t* dest = img.pixels.data() + size_t(y) * stride;
      if (!h.interlaced) {
        converter.convert(row, pw, dest);
      } else {
        converter.convert(row, pw, pixels.data());
        for (uint32_t i = 0; i < pw; ++i) {
          std::memcpy(dest + (size_t(pass.x0) + size_t(i) * pass.dx) * size_t(out_channels),
                      pixels.data() + size_t(i) * size_t(out_channels), size_t(out_channels));
        }
      }
      prev = row;
      at += 1 + row_bytes;
    }
  }
  out = std::move(img);
  return true;
}

}  // namespace velmora
