// SPDX-License-Identifier: GPL-3.0-or-later
// Netpbm bitmaps, graymaps and pixmaps: P1 (plain bitmap), P2 (plain graymap), P3 (plain pixmap),
// P4, P5 and P6 (their raw forms), as the Netpbm format descriptions define them. Only the first
// image of a file is read; whatever follows it is left alone.
//
// Every picture comes out as 24-bit RGB: gray is spread to R = G = B, a bitmap's 1 is black and
// its 0 white, and samples of any maxval (1 to 65535) are scaled to 8 bits with rounding. A sample
// above maxval, plain or raw, fails the load: the file contradicts its own header, and a guess at
// what was meant would only hide the damage.
#include <array>
#include <cstdint>
#include <vector>

#include "picture/byte_reader.h"
#include "picture/checked.h"
#include "picture/decoders.h"
#include "picture/load_budget.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "pnm";
constexpr uint32_t kMaxMaxval = 65535;

enum class Kind : uint8_t { kBitmap, kGraymap, kPixmap };

struct Header {
  Kind kind = Kind::kBitmap;
  bool raw = false;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t maxval = 1;
};

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads the text parts of a file: header numbers and the samples of the plain forms. A "#" starts
// a comment to the end of the line wherever blanks are allowed, in the header and in plain data.
class TextReader {
 public:
  explicit TextReader(ByteReader& in) : in_(in) {}

  // Blanks and comments; false at the end of the data.
  bool skip_blanks() {
    while (in_.remaining() > 0) {
      uint8_t c = peek();
      if (c == '#') {
        skip_comment();
      } else if (is_space(c)) {
        in_.skip(1);
      } else {
        return true;
      }
    }
    return false;
  }

  // A decimal number after blanks, at most LIMIT. It must end in a blank, a comment or the end
  // of the data, so that "3x4" is no size.
  uint32_t number(uint32_t limit, const char* what) {
    if (!skip_blanks()) in_.fail("unexpected end of data");
    if (!is_digit(peek())) in_.fail(std::string("bad ") + what);
    uint64_t v = 0;
    while (in_.remaining() > 0 && is_digit(peek())) {
      v = v * 10 + uint64_t(in_.u8() - '0');
      if (v > limit) in_.fail(std::string(what) + " too large");
    }
    if (in_.remaining() > 0 && !is_space(peek()) && peek() != '#') in_.fail(std::string("bad ") + what);
    return uint32_t(v);
  }

  // One digit of a plain bitmap, where digits need no blank between them.
  bool bit() {
    if (!skip_blanks()) in_.fail("unexpected end of data");
    uint8_t c = in_.u8();
    if (c != '0' && c != '1') in_.fail("bad bitmap digit");
    return c == '1';
  }

  // The one blank that ends the header of a raw form. A comment there takes its line end along.
  void end_of_header() {
    uint8_t c = in_.u8();
    if (c == '#') {
      skip_comment();
      if (in_.remaining() > 0) in_.skip(1);
    } else if (!is_space(c)) {
      in_.fail("bad header");
    }
  }

 private:
  uint8_t peek() const { return in_.data()[in_.pos()]; }

  void skip_comment() {
    while (in_.remaining() > 0 && peek() != '\n' && peek() != '\r') in_.skip(1);
  }

  ByteReader& in_;
};

Header read_header(ByteReader& in, TextReader& text) {
  if (in.size() < 2 || in.u8() != 'P') in.fail("not a Netpbm file");
  uint8_t digit = in.u8();
  if (digit < '1' || digit > '6') in.fail("not a Netpbm file");
  Header h;
  int subtype = digit - '0';
  h.raw = subtype >= 4;
  h.kind = Kind((subtype - 1) % 3);
  if (in.remaining() > 0 && !is_space(in.data()[in.pos()]) && in.data()[in.pos()] != '#') {
    in.fail("not a Netpbm file");
  }
  constexpr uint32_t kMaxSide = uint32_t(INT32_MAX);
  h.width = int32_t(text.number(kMaxSide, "width"));
  h.height = int32_t(text.number(kMaxSide, "height"));
  if (h.width == 0 || h.height == 0) in.fail("width or height of 0");
  if (h.kind != Kind::kBitmap) {
    h.maxval = text.number(kMaxMaxval, "maxval");
    if (h.maxval == 0) in.fail("maxval of 0");
  }
  if (h.raw) text.end_of_header();
  return h;
}

// Samples per pixel as the file stores them.
size_t samples_of(Kind k) { return k == Kind::kPixmap ? 3 : 1; }

int bits_per_pixel_of(const Header& h) {
  if (h.kind == Kind::kBitmap) return 1;
  int per_sample = h.maxval > 255 ? 16 : 8;
  return h.kind == Kind::kPixmap ? 3 * per_sample : per_sample;
}

// The fewest bytes the data of H can take, checked before the raster is allocated so that a
// short file declaring a huge picture fails without asking for the memory.
size_t least_data_bytes(const Header& h) {
  size_t pixels = checked_size_mul(size_t(h.width), size_t(h.height), kFormat);
  if (h.raw) {
    if (h.kind == Kind::kBitmap) {
      return checked_size_mul((size_t(h.width) + 7) / 8, size_t(h.height), kFormat);
    }
    size_t bytes_per_sample = h.maxval > 255 ? 2 : 1;
    return checked_size_mul(checked_size_mul(pixels, samples_of(h.kind), kFormat), bytes_per_sample,
                            kFormat);
  }
  // Plain bitmap digits may touch; other plain samples need at least one blank between them.
  if (h.kind == Kind::kBitmap) return pixels;
  return checked_size_mul(checked_size_mul(pixels, samples_of(h.kind), kFormat), 2, kFormat) - 1;
}

// Sample to 8 bits: (value * 255 + maxval / 2) / maxval, one entry per possible sample.
std::vector<uint8_t> scale_table(uint32_t maxval) {
  std::vector<uint8_t> table(size_t(maxval) + 1);
  for (uint32_t v = 0; v <= maxval; ++v) table[v] = uint8_t((v * 255 + maxval / 2) / maxval);
  return table;
}

void decode_raw_bitmap(ByteReader& in, Raster& img) {
  size_t row_bytes = (size_t(img.width) + 7) / 8;
  for (int32_t y = 0; y < img.height; ++y) {
    ByteView bits = in.bytes(row_bytes);
    uint8_t* out = img.row(y);
    for (int32_t x = 0; x < img.width; ++x) {
      uint8_t v = (bits[size_t(x) / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
      out[0] = out[1] = out[2] = v;
      out += 3;
    }
  }
}

void decode_plain_bitmap(TextReader& text, Raster& img) {
  for (int32_t y = 0; y < img.height; ++y) {
    uint8_t* out = img.row(y);
    for (int32_t x = 0; x < img.width; ++x) {
      uint8_t v = text.bit() ? 0 : 255;
      out[0] = out[1] = out[2] = v;
      out += 3;
    }
  }
}

// Graymaps and pixmaps, raw or plain: every sample scaled through TABLE, gray spread to RGB.
void decode_samples(ByteReader& in, TextReader& text, const Header& h, Raster& img) {
  std::vector<uint8_t> table = scale_table(h.maxval);
  const size_t samples = samples_of(h.kind);
  const bool wide = h.maxval > 255;
  auto next = [&]() -> uint8_t {
    uint32_t v;
    if (!h.raw) {
      v = text.number(kMaxMaxval, "sample");
    } else {
      v = wide ? in.u16be() : in.u8();
    }
    if (v > h.maxval) in.fail("sample above maxval");
    return table[v];
  };
  for (int32_t y = 0; y < img.height; ++y) {
    uint8_t* out = img.row(y);
    for (int32_t x = 0; x < img.width; ++x) {
      if (samples == 3) {
        out[0] = next();
        out[1] = next();
        out[2] = next();
      } else {
        out[0] = out[1] = out[2] = next();
      }
      out += 3;
    }
  }
}

}  // namespace

Raster decode_pnm(ByteView data, const LoadOptions& options) {
  ByteReader in(data, kFormat);
  TextReader text(in);
  Header h = read_header(in, text);
  if (in.remaining() < least_data_bytes(h)) in.fail("unexpected end of data");
  LoadBudget budget(options, kFormat);
  budget.admit(uint64_t(h.width), uint64_t(h.height));

  Raster img = Raster::allocate(h.width, h.height, PixelFormat::kRgb24, budget.bytes_left(), kFormat);
  img.bits_per_pixel = bits_per_pixel_of(h);
  if (h.kind == Kind::kBitmap) {
    if (h.raw) {
      decode_raw_bitmap(in, img);
    } else {
      decode_plain_bitmap(text, img);
    }
  } else {
    decode_samples(in, text, h, img);
  }
  return img;
}

}  // namespace velmora
