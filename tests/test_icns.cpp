// SPDX-License-Identifier: GPL-3.0-or-later
// Apple icon resources: every element kind decoded to the expected pixels, masks paired by size,
// the choice of the current image, and a table of damaged files with the failure each gives.
// Fixtures are built byte by byte here; the JPEG 2000 elements are made with OpenJPEG's encoder.
#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/graphic.h"
#include "picture/jp2_decoder.h"
#include "picture/packbits.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

// Tests the Apple icon decoder on files built byte by byte: put_u32be, element and icns write the
// big-endian container, pack and packed_planes write run-length channel planes from the sample()
// gradients, and expect_gradient checks decoded rasters against those same samples. decode() runs
// decode_icns on memory with a chosen raster-byte limit, so the later tests can probe the limit
// shared by the images of one file. The JPEG 2000 elements come from OpenJPEG's encoder writing
// into a growable memory buffer through the write, skip and seek callbacks.
void put_u32be(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// Each element is a four-byte code followed by a big-endian length that counts its own 8-byte
// header, so a 3-byte body gives a length of 11.
Bytes element(const char* code, const Bytes& body) {
  Bytes out(code, code + 4);
  put_u32be(out, uint32_t(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The file length is patched in only after every element has been appended, because the header's 4
// bytes count toward it too; icns({}) is the 8-byte header alone, with a length of 8.
Bytes icns(std::initializer_list<Bytes> elements) {
  Bytes out{'i', 'c', 'n', 's', 0, 0, 0, 0};
  for (const Bytes& e : elements) out.insert(out.end(), e.begin(), e.end());
  uint32_t length = uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(length >> (24 - 8 * i));
  return out;
}

// The icon run-length scheme, written independently of the decoder: runs of 3 to 130 equal bytes,
// literals of 1 to 128.
Bytes pack(const Bytes& plane) {
  // A run of n equal bytes is written as n + 125 and then the value, so 3 gives 0x80 and 130 gives
  // 0xFF; a literal of n bytes is written as n - 1 and then the bytes.
  Bytes out;
  size_t i = 0;
  auto run_at = [&](size_t k) {
    size_t n = 1;
    while (k + n < plane.size() && n < 130 && plane[k + n] == plane[k]) ++n;
    return n;
  };
  while (i < plane.size()) {
    size_t run = run_at(i);
    if (run >= 3) {
      out.push_back(uint8_t(run + 125));
      out.push_back(plane[i]);
      i += run;
      continue;
    }
    size_t start = i;
    while (i < plane.size() && i - start < 128 && run_at(i) < 3) ++i;
    out.push_back(uint8_t(i - start - 1));
    out.insert(out.end(), plane.begin() + long(start), plane.begin() + long(i));
  }
  return out;
}

// A sample of channel C (0 red, 1 green, 2 blue, 3 alpha) at X, Y of a W-wide picture: gradients
// for literals, a constant blue for runs.
uint8_t sample(int c, int x, int y, int w) {
  // With w = 32 the step is 8, so red spans 0 to 248 across a row and alpha is (x + y) * 4; w is
  // assumed to be at most 256, since a larger w makes the step 0.
  int step = 256 / w;
  switch (c) {
    case 0:
      return uint8_t(x * step);
    case 1:
      return uint8_t(y * step);
    case 2:
      return 0x40;
    default:
      return uint8_t((x + y) * step / 2);
  }
}

Bytes plane(int c, int w, int h) {
  Bytes p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.push_back(sample(c, x, y, w));
  return p;
}

Bytes packed_planes(int w, int h, std::initializer_list<int> channels) {
  Bytes out;
  for (int c : channels) {
    Bytes p = pack(plane(c, w, h));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

Bytes rgb24(int w) { return packed_planes(w, w, {0, 1, 2}); }
Bytes alpha_mask(int w) { return plane(3, w, w); }

// The default limit is taken from a default-constructed LoadOptions, so only the tests that pass
// max_bytes change it.
IconSet decode(const Bytes& file, size_t max_bytes = LoadOptions{}.max_raster_bytes) {
  LoadOptions o;
  o.max_raster_bytes = max_bytes;
  return decode_icns(ByteView(file.data(), file.size()), o);
}

// Every pixel of IMG against sample(); alpha against the mask's samples, or 255 when OPAQUE.
void expect_gradient(const Raster& img, int w, bool alpha, bool opaque = false) {
  ASSERT_EQ(img.width, w);
  ASSERT_EQ(img.height, w);
  ASSERT_EQ(img.format, alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
  for (int y = 0; y < w; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = img.row(y) + x * img.channels();
      for (int c = 0; c < img.channels(); ++c) {
        // With opaque set, alpha is expected to be 255 even though sample() would give a gradient.
        uint8_t want = (c == 3 && opaque) ? 0xFF : sample(c, x, y, w);
        ASSERT_EQ(p[c], want) << "x " << x << " y " << y << " channel " << c;
      }
    }
  }
}

TEST(IcnsRunLength, UnpacksAndRefusesOverruns) {
  struct Case {
    const char* name;
    Bytes in;
    size_t count;
    Bytes out;  // empty: must fail
  } cases[] = {
      {"literal", {0x02, 1, 2, 3}, 3, {1, 2, 3}},
      {"shortest run", {0x80, 7}, 3, {7, 7, 7}},
      {"longest run", {0xFF, 9}, 130, Bytes(130, 9)},
      {"literal then run", {0x00, 5, 0x81, 6}, 5, {5, 6, 6, 6, 6}},
      {"trailing bytes left unread", {0x80, 1, 0x55}, 3, {1, 1, 1}},
      {"run past the plane", {0x81, 1}, 3, {}},
      {"literal past the plane", {0x03, 1, 2, 3, 4}, 3, {}},
      {"literal cut short", {0x02, 1, 2}, 3, {}},
      {"run without its value", {0x80}, 3, {}},
      {"data ends before the plane is full", {0x80, 1}, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(ByteView(c.in.data(), c.in.size()), "icns");
    // A stride of 2 writes only the even bytes; the 0xEE in the odd bytes shows whether the
    // unpacker wrote outside its stride.
    Bytes out(c.count * 2, 0xEE);  // every second byte: the step must leave them alone
    if (c.out.empty()) {
      EXPECT_THROW(unpack_icns_plane(r, out.data(), c.count, 2), EInvalidGraphic);
      continue;
    }
    unpack_icns_plane(r, out.data(), c.count, 2);
    for (size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(out[2 * i], c.out[i]) << i;
      EXPECT_EQ(out[2 * i + 1], 0xEE) << i;
    }
  }
}

TEST(Icns, PackedRgbTakesTheMaskOfItsSizeAsAlpha) {
  // The it32 element carries four zero bytes before its packed planes, which the decoder has to
  // skip.
  Bytes it32_body{0, 0, 0, 0};
  Bytes it32 = rgb24(128);
  it32_body.insert(it32_body.end(), it32.begin(), it32.end());
  // The 32-pixel mask comes before its image; the 16-pixel image has none.
  IconSet set = decode(
      icns({element("l8mk", alpha_mask(32)), element("is32", rgb24(16)), element("il32", rgb24(32)),
            element("it32", it32_body), element("t8mk", alpha_mask(128))}));
  // The two masks become alpha rather than images of their own, so five elements yield three
  // images: 16, 32 and 128 pixels.
  ASSERT_EQ(set.size(), 3u);
  expect_gradient(set[0].raster, 16, false);
  EXPECT_EQ(set[0].raster.bits_per_pixel, 24);
  expect_gradient(set[1].raster, 32, true);
  EXPECT_EQ(set[1].raster.bits_per_pixel, 32);
  expect_gradient(set[2].raster, 128, true);
}

TEST(Icns, PackedRgbWithoutAlphaMaskTakesTheOneBitMask) {
  // For 32 x 32 the ICN# holds 128 bytes of 1-bit image followed by 128 bytes of 1-bit mask, so
  // byte 128 is the first eight mask bits.
  Bytes icn(256, 0x00);
  std::fill(icn.begin() + 128, icn.end(), 0xFF);
  icn[128] = 0x7F;  // only the first pixel transparent
  IconSet set = decode(icns({element("il32", rgb24(32)), element("ICN#", icn)}));
  ASSERT_EQ(set.size(), 2u);
  const Raster& img = set[0].raster;
  ASSERT_EQ(img.format, PixelFormat::kRgba32);
  EXPECT_EQ(img.bits_per_pixel, 32);
  // Byte 3 is the alpha of pixel 0 (mask bit 0, so transparent) and byte 7 the alpha of pixel 1;
  // byte 4 is pixel 1's red, sample(0, 1, 0, 32) = 8.
  EXPECT_EQ(img.pixels.data()[3], 0);
  EXPECT_EQ(img.pixels.data()[7], 255);
  EXPECT_EQ(img.pixels.data()[4], sample(0, 1, 0, 32));
}

TEST(Icns, UnpackedRgbIgnoresThePadByte) {
  // Each pixel is stored as pad, red, green, blue, 16 * 16 * 4 = 1024 bytes; the pad is 0, and the
  // result must still be RGB with no alpha.
  Bytes raw;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c : {3, 0, 1, 2}) raw.push_back(c == 3 ? 0 : sample(c, x, y, 16));
  IconSet set = decode(icns({element("is32", raw)}));
  ASSERT_EQ(set.size(), 1u);
  expect_gradient(set[0].raster, 16, false);
}

TEST(Icns, ArgbRawAndPacked) {
  Bytes raw;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c : {3, 0, 1, 2}) raw.push_back(sample(c, x, y, 32));
  // The packed form starts with the tag "ARGB", then four packed planes in alpha, red, green, blue
  // order, unlike the raw ic05 whose bytes are interleaved per pixel.
  Bytes packed{'A', 'R', 'G', 'B'};
  Bytes planes = packed_planes(16, 16, {3, 0, 1, 2});
  packed.insert(packed.end(), planes.begin(), planes.end());
  IconSet set = decode(icns({element("ic05", raw), element("ic04", packed)}));
  ASSERT_EQ(set.size(), 2u);
  expect_gradient(set[0].raster, 32, true);
  expect_gradient(set[1].raster, 16, true);
  EXPECT_EQ(set[1].raster.bits_per_pixel, 32);
}

// Pixel I of IMG as 0xRRGGBB, and its alpha (255 for RGB).
uint32_t rgb_at(const Raster& img, size_t i) {
  // Assumes the raster's rows hold no padding, since the pixel offset is i times the channel
  // count.
  const uint8_t* p = img.pixels.data() + i * size_t(img.channels());
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
int alpha_at(const Raster& img, size_t i) {
  return img.format == PixelFormat::kRgba32 ? img.pixels.data()[i * 4 + 3] : 255;
}

TEST(Icns, OldIconsUseTheSystemPalettesAndTheOneBitMask) {
  // ICN#: image bits 1 = black; mask bits 1 = opaque. Pixel 0 black and opaque, pixel 1 white
  // and transparent, the rest white and opaque.
  Bytes icn(256, 0x00);
  // 0x80 sets only the first image bit, so pixel 0 is black and all the others white.
  icn[0] = 0x80;
  std::fill(icn.begin() + 128, icn.end(), 0xFF);
  // 0xBF is 1011 1111, so only the second mask bit is 0 and only pixel 1 is transparent.
  icn[128] = 0xBF;
  const uint8_t index8[] = {0, 1, 214, 215, 224, 225, 235, 245, 254, 255};
  // icl8 has one palette index per pixel of 32 x 32, and icl4 has two per byte with the high
  // nibble first, 512 bytes.
  Bytes icl8(1024, 0);
  std::copy(std::begin(index8), std::end(index8), icl8.begin());
  Bytes icl4(512, 0);
  icl4[0] = 0x3F;  // red, black
  icl4[1] = 0x7C;  // cyan, light gray
  Bytes ics8(256, 35);

  IconSet set = decode(icns(
      {element("ICN#", icn), element("icl8", icl8), element("icl4", icl4), element("ics8", ics8)}));
  ASSERT_EQ(set.size(), 4u);
  const Raster& mono = set[0].raster;
  EXPECT_EQ(mono.bits_per_pixel, 1);
  EXPECT_EQ(rgb_at(mono, 0), 0x000000u);
  EXPECT_EQ(rgb_at(mono, 1), 0xFFFFFFu);
  EXPECT_EQ(alpha_at(mono, 0), 255);
  EXPECT_EQ(alpha_at(mono, 1), 0);
  EXPECT_EQ(alpha_at(mono, 2), 255);

  const Raster& pal8 = set[1].raster;
  EXPECT_EQ(pal8.bits_per_pixel, 8);
  const uint32_t want8[] = {0xFFFFFF, 0xFFFFCC, 0x000033, 0xEE0000, 0x110000,
                            0x00EE00, 0x0000EE, 0xEEEEEE, 0x111111, 0x000000};
  for (size_t i = 0; i < std::size(want8); ++i) EXPECT_EQ(rgb_at(pal8, i), want8[i]) << i;
  // The 8-bit image has no 8-bit mask, so it takes the ICN# mask of the same 32-pixel size, which
  // makes pixel 1 transparent.
  EXPECT_EQ(alpha_at(pal8, 1), 0);  // the ICN# mask of the same size

  const Raster& pal4 = set[2].raster;
  EXPECT_EQ(pal4.bits_per_pixel, 4);
  const uint32_t want4[] = {0xDD0806, 0x000000, 0x02ABEA, 0xC0C0C0, 0xFFFFFF};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(rgb_at(pal4, i), want4[i]) << i;

  // No 16-pixel mask in the file: the small one stays opaque RGB.
  const Raster& small = set[3].raster;
  EXPECT_EQ(small.format, PixelFormat::kRgb24);
  EXPECT_EQ(small.width, 16);
  EXPECT_EQ(rgb_at(small, 0), 0xFF0000u);
}

TEST(Icns, PictureChoosesTheThirtyTwoPixelImageWithItsAlpha) {
  test::TempDir dir;
  Bytes icn(256, 0x00);
  std::fill(icn.begin() + 128, icn.end(), 0xFF);
  test::write_file(
      dir.file("x.icns"),
      icns({element("TOC ", Bytes(16, 1)), element("icnV", {0, 0, 0, 1}), element("ICN#", icn),
            element("is32", rgb24(16)), element("ih32", packed_planes(48, 48, {0, 1, 2})),
            element("l8mk", alpha_mask(32)), element("il32", rgb24(32)), element("name", {'x'}),
            element("zzzz", {1, 2, 3})}));
  TPicture picture;
  picture.load_from_file(dir.file("x.icns"));
  auto* icon = dynamic_cast<TIcnsIcon*>(picture.graphic());
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(icon->entries.size(), 4u);
  // Index 3 is il32, the fourth image in file order after ICN#, is32 and ih32, each of which the
  // choice rejects.
  EXPECT_EQ(icon->current, 3u);  // the 32-bit one beats the 1-bit ICN# of the same size
  expect_gradient(icon->raster(), 32, true);
}

TEST(Icns, FileWithoutImagesIsEmpty) {
  EXPECT_TRUE(decode(icns({})).empty());
  // Elements that are not images, even a TOC with an empty body, give an empty set rather than an
  // error.
  EXPECT_TRUE(decode(icns({element("info", {'b', 'p'}), element("TOC ", {})})).empty());
}

TEST(Icns, DamagedFilesFail) {
  Bytes good = icns({element("il32", rgb24(32))});
  auto with_length = [](Bytes file, size_t at, uint32_t value) {
    // Overwrites a big-endian 32-bit length at AT: offset 4 is the file length, offset 12 is the
    // first element's length after its code.
    for (int i = 0; i < 4; ++i) file.at(at + size_t(i)) = uint8_t(value >> (24 - 8 * i));
    return file;
  };
  Bytes short_mask = icns({element("il32", rgb24(32)), element("l8mk", Bytes(1023, 0))});
  Bytes overrun = rgb24(16);
  // The red plane gains four zero pixels, so it fills sooner and every later plane starts early;
  // the final run then reaches past the 256 samples of the blue plane.
  overrun.insert(overrun.begin(),
                 {0x81, 0});  // 4 extra pixels push the last run past the blue plane
  Bytes cut_short = rgb24(32);
  cut_short.pop_back();
  Bytes trailing_header = good;
  trailing_header.insert(trailing_header.end(), {'i', 's', '3', '2'});
  // Four code bytes with no length follow the last element, and the file length is updated to
  // cover them, so only the element header check can reject it.
  trailing_header = with_length(trailing_header, 4, uint32_t(trailing_header.size()));

  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"no magic", Bytes{'i', 'c', 'n', 'z', 0, 0, 0, 8}},
      {"shorter than its header", Bytes{'i', 'c', 'n'}},
      {"length field past the file", with_length(good, 4, uint32_t(good.size() + 1))},
      {"length field below 8", with_length(good, 4, 7)},
      {"element length below its header", with_length(good, 12, 7)},
      {"element past the end", with_length(good, 12, uint32_t(good.size()))},
      {"element header cut short", trailing_header},
      {"run past its plane", icns({element("is32", overrun)})},
      {"packed data cut short", icns({element("il32", cut_short)})},
      {"8-bit mask too short", short_mask},
      {"ARGB of the wrong size", icns({element("ic04", Bytes(100, 0))})},
      {"ARGB planes cut short", icns({element("ic04", {'A', 'R', 'G', 'B', 0xFF, 0})})},
      {"icp5 neither PNG nor JPEG 2000", icns({element("icp5", Bytes(64, 0))})},
      {"ICN# without its mask", icns({element("ICN#", Bytes(128, 0))})},
      {"icl8 too short", icns({element("icl8", Bytes(1023, 0))})},
      {"icm4 too short", icns({element("icm4", Bytes(95, 0))})},
      {"damaged JPEG 2000 codestream", icns({element("ic08", {0xFF, 0x4F, 0xFF, 0x51, 0, 0})})},
  };
  for (const Case& c : cases) {
    // Every case must fail as EInvalidGraphic, never as EOutOfMemory or some other exception.
    EXPECT_THROW(decode(c.file), EInvalidGraphic) << c.name;
  }
}

TEST(Icns, WrongContentUnderTheExtensionFailsTheLoad) {
  test::TempDir dir;
  test::write_file(dir.file("x.icns"), test::make_png({1, 1, 3, {0, 0, 0}}));
  TPicture picture;
  // The PNG content fails under the .icns name, so the load picks the decoder by the name rather
  // than by sniffing; the picture stays empty afterwards.
  EXPECT_THROW(picture.load_from_file(dir.file("x.icns")), EInvalidGraphic);
  EXPECT_EQ(picture.graphic(), nullptr);
}

TEST(Icns, EveryCutOfAFileFails) {
  Bytes file = icns({element("is32", rgb24(16)), element("s8mk", alpha_mask(16))});
  // Every prefix from the empty file to one byte short is tried; the whole file is not, as other
  // tests already load it.
  for (size_t n = 0; n < file.size(); ++n) {
    Bytes cut(file.begin(), file.begin() + long(n));
    EXPECT_THROW(decode(cut), EInvalidGraphic) << n;
  }
}

TEST(Icns, ImagesOfOneFileShareTheRasterLimit) {
  Bytes file = icns({element("il32", rgb24(32)), element("il32", rgb24(32))});
  // Each 32 x 32 RGB image takes 3072 bytes, so two need 6144; one byte less must fail as out of
  // memory rather than dropping an image.
  EXPECT_EQ(decode(file, 2 * 32 * 32 * 3).size(), 2u);
  EXPECT_THROW(decode(file, 2 * 32 * 32 * 3 - 1), EOutOfMemory);
}

TEST(Icns, PngElements) {
  test::RawPixels rgba = test::photo_like(20, 10, 4);
  test::RawPixels rgb = test::photo_like(8, 8, 3);
  // "SB24" is no type of the table: its PNG signature is what makes it an image.
  IconSet set =
      decode(icns({element("ic07", test::make_png(rgba)), element("SB24", test::make_png(rgb)),
                   element("ic04", test::make_png(rgb))}));
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set[0].raster.width, 20);
  EXPECT_EQ(set[0].raster.format, PixelFormat::kRgba32);
  EXPECT_EQ(set[0].raster.bits_per_pixel, 32);
  ASSERT_EQ(set[0].raster.pixels.size(), rgba.data.size());
  EXPECT_EQ(0, std::memcmp(set[0].raster.pixels.data(), rgba.data.data(), rgba.data.size()));
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(set[i].raster.bits_per_pixel, 24);
    ASSERT_EQ(set[i].raster.pixels.size(), rgb.data.size());
    EXPECT_EQ(0, std::memcmp(set[i].raster.pixels.data(), rgb.data.data(), rgb.data.size()));
  }
}

// A JPEG 2000 picture made with OpenJPEG's encoder into memory, losslessly.
struct OutStream {
  Bytes bytes;
  size_t pos = 0;
};

OPJ_SIZE_T write_out(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<OutStream*>(user);
  // Grows the buffer only as needed, so an encoder that seeks back to rewrite a header writes over
  // its own bytes instead of appending.
  if (s->bytes.size() < s->pos + n) s->bytes.resize(s->pos + n);
  std::memcpy(s->bytes.data() + s->pos, buffer, n);
  s->pos += n;
  return n;
}
OPJ_OFF_T skip_out(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<OutStream*>(user);
  // A skip past the end extends the buffer, leaving zeros in the gap until the encoder writes
  // there.
  s->pos += size_t(n);
  if (s->bytes.size() < s->pos) s->bytes.resize(s->pos);
  return n;
}
OPJ_BOOL seek_out(OPJ_OFF_T to, void* user) {
  static_cast<OutStream*>(user)->pos = size_t(to);
  return OPJ_TRUE;
}

struct Jp2Shape {
  int width, height, components, precision;
  bool jp2;
  // A subsample of 2 gives each later component half the size, rounded up: 16 gives 8 and 15 gives
  // 8.
  int subsample = 1;  // of every component after the first
};

// The sample of component C at X, Y for a picture of PRECISION bits.
int jp2_sample(int c, int x, int y, int precision) {
  // For 8 bits, component 0 at (1, 0) is 37 * 255 / 600 = 15; the modulo keeps larger coordinates
  // inside the precision's range.
  return ((x * 37 + y * 11 + c * 71) * ((1 << precision) - 1) / 600) % (1 << precision);
}

Bytes make_jpeg2000(const Jp2Shape& shape) {
  opj_image_cmptparm_t params[4] = {};
  for (int c = 0; c < shape.components; ++c) {
    OPJ_UINT32 d = c == 0 ? 1 : OPJ_UINT32(shape.subsample);
    params[c].dx = params[c].dy = d;
    params[c].w = (OPJ_UINT32(shape.width) + d - 1) / d;
    params[c].h = (OPJ_UINT32(shape.height) + d - 1) / d;
    params[c].prec = OPJ_UINT32(shape.precision);
  }
  opj_image_t* image = opj_image_create(OPJ_UINT32(shape.components), params,
                                        shape.components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  // The image is made to cover exactly width by height from the origin, so component 0 matches the
  // requested size.
  image->x1 = OPJ_UINT32(shape.width);
  image->y1 = OPJ_UINT32(shape.height);
  for (int c = 0; c < shape.components; ++c) {
    opj_image_comp_t& comp = image->comps[c];
    for (OPJ_UINT32 y = 0; y < comp.h; ++y)
      for (OPJ_UINT32 x = 0; x < comp.w; ++x)
        comp.data[y * comp.w + x] = jp2_sample(c, int(x), int(y), shape.precision);
  }
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.numresolution = 3;
  p.tcp_numlayers = 1;
  // A rate of 0 with distortion allocation on gives one layer with no rate target, so the samples
  // decode exactly as jp2_sample produced them.
  p.tcp_rates[0] = 0;
  p.cp_disto_alloc = 1;
  // The multi-component transform is turned on only for three or more components of the same size.
  p.tcp_mct = shape.components >= 3 && shape.subsample == 1 ? 1 : 0;
  opj_codec_t* codec = opj_create_compress(shape.jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
  OutStream out;
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  opj_stream_set_user_data(stream, &out, nullptr);
  opj_stream_set_write_function(stream, write_out);
  opj_stream_set_skip_function(stream, skip_out);
  opj_stream_set_seek_function(stream, seek_out);
  bool ok = opj_setup_encoder(codec, &p, image) && opj_start_compress(codec, image, stream) &&
            opj_encode(codec, stream) && opj_end_compress(codec, stream);
  // The stream, codec and image are freed before any error is thrown, whichever step of the chain
  // failed.
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) throw std::runtime_error("make_jpeg2000: the encoder failed");
  return out.bytes;
}

TEST(Icns, Jpeg2000Elements) {
  struct Case {
    const char* name;
    Jp2Shape shape;
  } cases[] = {
      {"RGB codestream", {16, 12, 3, 8, false}},
      {"RGBA in a JP2 file", {16, 16, 4, 8, true}},
      {"12-bit gray", {8, 8, 1, 12, true}},
      {"gray and alpha", {8, 8, 2, 8, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes j2 = make_jpeg2000(c.shape);
    ASSERT_TRUE(is_jpeg2000(ByteView(j2.data(), j2.size())));
    IconSet set = decode(icns({element("ic08", j2)}));
    ASSERT_EQ(set.size(), 1u);
    const Raster& img = set[0].raster;
    // Two or four components carry alpha, so 2 and 4 become RGBA and 1 and 3 become RGB.
    const bool alpha = c.shape.components % 2 == 0;
    ASSERT_EQ(img.width, c.shape.width);
    ASSERT_EQ(img.height, c.shape.height);
    ASSERT_EQ(img.format, alpha ? PixelFormat::kRgba32 : PixelFormat::kRgb24);
    EXPECT_EQ(img.bits_per_pixel, alpha ? 32 : 24);
    const int max = (1 << c.shape.precision) - 1;
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        const uint8_t* px = img.row(y) + x * img.channels();
        for (int ch = 0; ch < img.channels(); ++ch) {
          // For gray, all three colour channels come from component 0 and the alpha channel from
          // component 1.
          int comp = c.shape.components <= 2 ? (ch == 3 ? 1 : 0) : ch;
          // Samples are scaled to 8 bits with rounding: for 12 bits, max is 4095, so 4095 becomes
          // 255 and 2048 becomes (522240 + 2047) / 4095 = 128.
          int want = (jp2_sample(comp, x, y, c.shape.precision) * 255 + max / 2) / max;
          ASSERT_EQ(px[ch], want) << "x " << x << " y " << y << " channel " << ch;
        }
      }
    }
  }
}

TEST(Icns, Jpeg2000RefusedCases) {
  Bytes subsampled = make_jpeg2000({16, 16, 3, 8, false, 2});
  // Components of different sizes are refused rather than stretched.
  EXPECT_THROW(decode(icns({element("ic09", subsampled)})), EInvalidGraphic);

  Bytes whole = make_jpeg2000({32, 32, 3, 8, true});
  Bytes cut(whole.begin(), whole.begin() + long(whole.size() / 2));
  EXPECT_THROW(decode(icns({element("ic09", cut)})), EInvalidGraphic);

  // The library's working copy (4 bytes a sample) and the picture it becomes are alive
  // together: their sum counts against the limit, not each alone.
  const size_t working_and_picture = 32 * 32 * 3 * 4 + 32 * 32 * 3;
  EXPECT_THROW(decode(icns({element("ic09", whole)}), working_and_picture - 1), EOutOfMemory);
  EXPECT_EQ(decode(icns({element("ic09", whole)}), working_and_picture).size(), 1u);
}

}  // namespace
}  // namespace velmora
