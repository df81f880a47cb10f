// SPDX-License-Identifier: GPL-3.0-or-later
// Apple icon resources: "icns", a big-endian length, then elements of a four-byte type and a
// big-endian length that counts the element's own 8-byte header. Every image element becomes one
// entry, in file order; masks are matched to the images of their size once all elements are
// read. Elements of unknown type, the table of contents, the version and the name are passed over.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "picture/byte_reader.h"
#include "picture/checked.h"
#include "picture/decoders.h"
#include "picture/jp2_decoder.h"
#include "picture/load_budget.h"
#include "picture/packbits.h"
#include "picture/png_signature.h"

namespace velmora {
namespace {

constexpr const char* kFormat = "icns";
constexpr size_t kHeaderSize = 8;

enum class Kind : uint8_t {
  kRgb,       // 24-bit: packed R, G, B planes, or raw X, R, G, B pixels
  kAlpha8,    // 8-bit alpha mask of the 24-bit image of its size
  kArgb,      // 32-bit: raw A, R, G, B pixels, or "ARGB" and packed A, R, G, B planes
  kEncoded,   // a PNG file or a JPEG 2000 picture
  kMono,      // 1-bit image followed by its 1-bit mask
  kIndexed4,  // 4 bits a pixel in the 16-colour system palette
  kIndexed8,  // 8 bits a pixel in the 256-colour system palette
};

struct ElementType {
  char code[5];
  Kind kind;
  int32_t width;
  int32_t height;
};

// clang-format off
constexpr ElementType kElementTypes[] = {
    {"is32", Kind::kRgb, 16, 16},         {"il32", Kind::kRgb, 32, 32},
    {"ih32", Kind::kRgb, 48, 48},         {"it32", Kind::kRgb, 128, 128},
    {"s8mk", Kind::kAlpha8, 16, 16},      {"l8mk", Kind::kAlpha8, 32, 32},
    {"h8mk", Kind::kAlpha8, 48, 48},      {"t8mk", Kind::kAlpha8, 128, 128},
    {"ic04", Kind::kArgb, 16, 16},        {"ic05", Kind::kArgb, 32, 32},
    {"icp4", Kind::kEncoded, 16, 16},     {"icp5", Kind::kEncoded, 32, 32},
    {"icp6", Kind::kEncoded, 64, 64},     {"ic07", Kind::kEncoded, 128, 128},
    {"ic08", Kind::kEncoded, 256, 256},   {"ic09", Kind::kEncoded, 512, 512},
    {"ic10", Kind::kEncoded, 1024, 1024}, {"ic11", Kind::kEncoded, 32, 32},
    {"ic12", Kind::kEncoded, 64, 64},     {"ic13", Kind::kEncoded, 256, 256},
    {"ic14", Kind::kEncoded, 512, 512},
    {"ICN#", Kind::kMono, 32, 32},        {"ics#", Kind::kMono, 16, 16},
    {"icm#", Kind::kMono, 16, 12},        {"ich#", Kind::kMono, 48, 48},
    {"icl4", Kind::kIndexed4, 32, 32},    {"ics4", Kind::kIndexed4, 16, 16},
    {"icm4", Kind::kIndexed4, 16, 12},    {"ich4", Kind::kIndexed4, 48, 48},
    {"icl8", Kind::kIndexed8, 32, 32},    {"ics8", Kind::kIndexed8, 16, 16},
    {"icm8", Kind::kIndexed8, 16, 12},    {"ich8", Kind::kIndexed8, 48, 48},
};
// clang-format on

const ElementType* find_type(ByteView code) {
  for (const ElementType& t : kElementTypes) {
    if (std::memcmp(t.code, code.data(), 4) == 0) return &t;
  }
  return nullptr;
}

bool is_encoded(ByteView data) { return starts_with_png_signature(data) || is_jpeg2000(data); }

struct Rgb {
  uint8_t r, g, b;
};

// The 16-colour system palette, the high bytes of its 16-bit components.
// clang-format off
constexpr std::array<Rgb, 16> kPalette16{{
    {0xFF, 0xFF, 0xFF}, {0xFC, 0xF3, 0x05}, {0xFF, 0x64, 0x02}, {0xDD, 0x08, 0x06},
    {0xF2, 0x08, 0x84}, {0x46, 0x00, 0xA5}, {0x00, 0x00, 0xD4}, {0x02, 0xAB, 0xEA},
    {0x1F, 0xB7, 0x14}, {0x00, 0x64, 0x11}, {0x56, 0x2C, 0x05}, {0x90, 0x71, 0x3A},
    {0xC0, 0xC0, 0xC0}, {0x80, 0x80, 0x80}, {0x40, 0x40, 0x40}, {0x00, 0x00, 0x00},
}};
// clang-format on

// The 256-colour system palette: the 6 x 6 x 6 cube from white down (its black left for the
// end), then ramps of red, green, blue and gray in the ten levels the cube lacks, then black.
constexpr std::array<Rgb, 256> make_palette256() {
  constexpr uint8_t cube[] = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
  constexpr uint8_t ramp[] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
  std::array<Rgb, 256> p{};
  size_t i = 0;
  for (uint8_t r : cube) {
    for (uint8_t g : cube) {
      for (uint8_t b : cube) {
        if (r == 0 && g == 0 && b == 0) continue;
        p[i++] = {r, g, b};
      }
    }
  }
  for (uint8_t v : ramp) p[i++] = {v, 0, 0};
  for (uint8_t v : ramp) p[i++] = {0, v, 0};
  for (uint8_t v : ramp) p[i++] = {0, 0, v};
  for (uint8_t v : ramp) p[i++] = {v, v, v};
  p[i] = {0, 0, 0};
  return p;
}

constexpr std::array<Rgb, 256> kPalette256 = make_palette256();
static_assert(kPalette256[214].b == 0x33 && kPalette256[215].r == 0xEE && kPalette256[255].r == 0);

// One element, found while walking the file, decoded once all masks are known.
struct Element {
  const ElementType* type;  // nullptr: unknown type whose data is PNG or JPEG 2000
  ByteView data;            // without the header
};

// A mask of one size: 8-bit alpha, or 1-bit with 1 for an opaque pixel.
struct Mask {
  int32_t width;
  int32_t height;
  ByteView data;
  bool one_bit;
};

size_t pixel_count(const ElementType& t) { return size_t(t.width) * size_t(t.height); }
size_t one_bit_bytes(const ElementType& t) { return pixel_count(t) / 8; }

// The largest element the format defines (ic10, 1024 x 1024). An encoded element that declares
// more is no icon but a forged file.
constexpr int32_t kMaxElementSide = 1024;

Raster allocate(const ElementType& t, PixelFormat format, LoadBudget& budget) {
  return budget.allocate(t.width, t.height, format);
}

void apply_mask(Raster& img, const Mask& mask) {
  const size_t n = size_t(img.width) * size_t(img.height);
  uint8_t* px = img.pixels.data();
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = mask.one_bit ? ((mask.data[i / 8] >> (7 - i % 8)) & 1 ? 0xFF : 0x00) : mask.data[i];
    px[i * 4 + 3] = a;
  }
}

// With a mask the image carries it as alpha (32 bits a pixel in all); without, it stays RGB.
PixelFormat format_for(const Mask* mask) {
  return mask ? PixelFormat::kRgba32 : PixelFormat::kRgb24;
}

Raster decode_rgb(const ElementType& t, ByteView data, const Mask* mask, LoadBudget& budget) {
  Raster img = allocate(t, format_for(mask), budget);
  const size_t n = pixel_count(t);
  const size_t ch = size_t(img.channels());
  if (data.size() == n * 4) {
    // Unpacked: X, R, G, B a pixel. The first byte is padding, not alpha: the mask gives that.
    for (size_t i = 0; i < n; ++i)
      std::memcpy(img.pixels.data() + i * ch, data.data() + i * 4 + 1, 3);
  } else {
    ByteReader r(data, kFormat);
    if (std::memcmp(t.code, "it32", 4) == 0) r.skip(4);  // four bytes of zero come first
    for (size_t c = 0; c < 3; ++c) unpack_icns_plane(r, img.pixels.data() + c, n, ch);
  }
  if (mask) apply_mask(img, *mask);
  img.bits_per_pixel = mask ? 32 : 24;
  return img;
}

Raster decode_argb(const ElementType& t, ByteView data, LoadBudget& budget) {
  Raster img = allocate(t, PixelFormat::kRgba32, budget);
  const size_t n = pixel_count(t);
  uint8_t* px = img.pixels.data();
  if (data.size() >= 4 && std::memcmp(data.data(), "ARGB", 4) == 0) {
    ByteReader r(data.subspan(4), kFormat);
    constexpr size_t kPlaneOffset[] = {3, 0, 1, 2};  // A, R, G, B planes into R, G, B, A pixels
    for (size_t offset : kPlaneOffset) unpack_icns_plane(r, px + offset, n, 4);
  } else if (data.size() == n * 4) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* s = data.data() + i * 4;
      uint8_t* d = px + i * 4;
      d[0] = s[1];
      d[1] = s[2];
      d[2] = s[3];
      d[3] = s[0];
    }
  } else {
    throw_invalid(kFormat, std::string(t.code) + " element neither packed nor of its raw size");
  }
  img.bits_per_pixel = 32;
  return img;
}

Raster decode_encoded(ByteView data, const LoadOptions& options, LoadBudget& budget,
                      const char* code) {
  const LoadOptions inner =
      budget.nested(options, uint64_t(kMaxElementSide) * uint64_t(kMaxElementSide));
  Raster img;
  if (starts_with_png_signature(data)) {
    img = decode_png(data, inner);
  } else if (is_jpeg2000(data)) {
    img = decode_jpeg2000(data, inner, kFormat);
  } else {
    throw_invalid(kFormat, std::string(code) + " element is neither PNG nor JPEG 2000");
  }
  if (img.width > kMaxElementSide || img.height > kMaxElementSide) {
    throw_invalid(kFormat, std::string(code) + " element larger than 1024 x 1024 pixels");
  }
  budget.charge(img);
  img.bits_per_pixel = img.format == PixelFormat::kRgba32 ? 32 : 24;
  return img;
}

// Old elements of 1, 4 or 8 bits a pixel, rows top first, bits from the high end of a byte.
Raster decode_indexed(const ElementType& t, ByteView data, const Mask* mask, LoadBudget& budget) {
  const int bits = t.kind == Kind::kMono ? 1 : t.kind == Kind::kIndexed4 ? 4 : 8;
  const size_t n = pixel_count(t);
  const size_t needed = n * size_t(bits) / 8 * (t.kind == Kind::kMono ? 2 : 1);
  if (data.size() < needed) throw_invalid(kFormat, std::string(t.code) + " element too short");
  Raster img = allocate(t, format_for(mask), budget);
  const size_t ch = size_t(img.channels());
  for (size_t i = 0; i < n; ++i) {
    Rgb c;
    if (bits == 1) {
      c = (data[i / 8] >> (7 - i % 8)) & 1 ? Rgb{0, 0, 0} : Rgb{0xFF, 0xFF, 0xFF};
    } else if (bits == 4) {
      c = kPalette16[(data[i / 2] >> (i % 2 ? 0 : 4)) & 0x0F];
    } else {
      c = kPalette256[data[i]];
    }
    uint8_t* d = img.pixels.data() + i * ch;
    d[0] = c.r;
    d[1] = c.g;
    d[2] = c.b;
  }
  if (mask) apply_mask(img, *mask);
  img.bits_per_pixel = bits;
  return img;
}

const Mask* find_mask(const std::vector<Mask>& masks, const ElementType& t, bool one_bit) {
  for (const Mask& m : masks) {
    if (m.one_bit == one_bit && m.width == t.width && m.height == t.height) return &m;
  }
  return nullptr;
}

}  // namespace

IconSet decode_icns(ByteView data, const LoadOptions& options) {
  ByteReader file(data, kFormat);
  if (data.size() < 4 || std::memcmp(data.data(), "icns", 4) != 0)
    file.fail("not an Apple icon file");
  file.skip(4);
  const uint32_t length = file.u32be();
  if (length < kHeaderSize || length > data.size())
    file.fail("file length field does not fit the file");

  // Walk the elements within the declared length; bytes after it are not the icon's.
  ByteReader r(data.first(length), kFormat);
  r.seek(kHeaderSize);
  std::vector<Element> elements;
  std::vector<Mask> masks;
  while (r.remaining() > 0) {
    if (r.remaining() < kHeaderSize) r.fail("element header cut short");
    ByteView code = r.bytes(4);
    const uint32_t element_length = r.u32be();
    if (element_length < kHeaderSize) r.fail("element length smaller than its header");
    if (element_length - kHeaderSize > r.remaining()) r.fail("element past the end of the file");
    ByteView body = r.bytes(element_length - kHeaderSize);

    const ElementType* type = find_type(code);
    if (!type) {
      // Newer variants (dark, retina, other sizes) hold a PNG or JPEG 2000 picture under types
      // of their own; anything else unknown is passed over.
      if (is_encoded(body)) elements.push_back({nullptr, body});
      continue;
    }
    switch (type->kind) {
      case Kind::kAlpha8:
        if (body.size() < pixel_count(*type)) r.fail(std::string(type->code) + " mask too short");
        masks.push_back({type->width, type->height, body, false});
        break;
      case Kind::kMono:
        if (body.size() < 2 * one_bit_bytes(*type))
          r.fail(std::string(type->code) + " element too short");
        masks.push_back({type->width, type->height, body.subspan(one_bit_bytes(*type)), true});
        elements.push_back({type, body});
        break;
      default:
        elements.push_back({type, body});
        break;
    }
  }

  LoadBudget budget(options, kFormat);
  IconSet set;
  set.reserve(elements.size());
  for (const Element& e : elements) {
    const ElementType* t = e.type;
    Raster img;
    if (!t || ((t->kind == Kind::kRgb || t->kind == Kind::kArgb || t->kind == Kind::kEncoded) &&
               is_encoded(e.data))) {
      img = decode_encoded(e.data, options, budget, t ? t->code : "unknown");
    } else {
      switch (t->kind) {
        case Kind::kRgb: {
          // The 8-bit mask of the size, else the 1-bit mask that old files give instead.
          const Mask* mask = find_mask(masks, *t, false);
          if (!mask) mask = find_mask(masks, *t, true);
          img = decode_rgb(*t, e.data, mask, budget);
          break;
        }
        case Kind::kArgb:
          img = decode_argb(*t, e.data, budget);
          break;
        case Kind::kEncoded:
          img = decode_encoded(e.data, options, budget, t->code);
          break;
        default:
          img = decode_indexed(*t, e.data, find_mask(masks, *t, true), budget);
          break;
      }
    }
    IconEntry entry;
    entry.raster = std::move(img);
    set.push_back(std::move(entry));
  }
  return set;
}

}  // namespace velmora
