// SPDX-License-Identifier: GPL-3.0-or-later
// decode_gif: files written here with giflib's own encoder (and reshaped by gifsicle), whose pixels
// follow from their colour tables and indices: transparency, interlacing, frames smaller than the
// screen, local tables, later frames; damaged and oversized files.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "tests/reference_tools.h"

namespace velmora {
namespace {

using test::Bytes;

// One image of the file: where it sits on the screen, whether its rows are stored interlaced,
// which index (if any) is transparent, and its colour indices, one byte per pixel.
struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlace = false;
  int transparent = NO_TRANSPARENT_COLOR;
  std::vector<GifColorType> local_colors;  // empty: the global table
  std::vector<uint8_t> indices;            // width * height, rows top first
};

// A whole file as written by write_gif: frames keep their order, and only the first one decides
// what expected_first_frame predicts.
struct GifLayout {
  int screen_width = 0, screen_height = 0;
  std::vector<GifColorType> colors;  // the global table (a power of two entries)
  std::vector<GifFrame> frames;
};

// giflib's output callback: UserData is the Bytes given to EGifOpen, and returning n tells giflib
// every byte was taken.
extern "C" int append_gif(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// Colours follow from index and seed, wrapping in uint8_t; for example i = 2, seed = 3 gives {77,
// 233, 19}, so a different seed yields a local table that differs from the global one.
std::vector<GifColorType> ramp(int count, int seed) {
  std::vector<GifColorType> c(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    c[size_t(i)] = {uint8_t(i * 37 + seed), uint8_t(255 - i * 11), uint8_t(i * 5 + seed * 3)};
  }
  return c;
}

// Every index is below COLORS; for example x = 2, y = 1 with 16 colours gives (6 + 5 + 2) % 16 =
// 13.
std::vector<uint8_t> pattern(int w, int h, int colors) {
  std::vector<uint8_t> v(static_cast<size_t>(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) v[size_t(y) * size_t(w) + size_t(x)] = uint8_t((x * 3 + y * 5 + x * y) % colors);
  }
  return v;
}

Bytes write_gif(const GifLayout& s) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_gif, &error);
  EXPECT_NE(gif, nullptr);
  ColorMapObject* global = GifMakeMapObject(int(s.colors.size()), s.colors.data());
  // GIF89 is needed for the graphics control extension that carries a transparent index.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, s.screen_width, s.screen_height, 8, 0, global);
  for (const GifFrame& f : s.frames) {
    if (f.transparent != NO_TRANSPARENT_COLOR) {
      // Written before the image descriptor, so the transparent index applies to the frame that
      // follows.
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
      gcb.TransparentColor = f.transparent;
      GifByteType ext[4];
      const size_t len = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext);
    }
    ColorMapObject* local = f.local_colors.empty()
                                ? nullptr
                                : GifMakeMapObject(int(f.local_colors.size()), f.local_colors.data());
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local);
    // An interlaced frame is written in the order of its four passes.
    std::vector<int> rows;
    // For a height of 19: pass 0 writes rows 0, 8, 16; pass 1 writes 4, 12; pass 2 writes 2, 6,
    // 10, 14, 18; pass 3 writes the odd rows. The decoder has to put them back top first.
    if (f.interlace) {
      for (int pass = 0; pass < 4; ++pass) {
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int y = kStart[pass]; y < f.height; y += kStep[pass]) rows.push_back(y);
      }
    } else {
      for (int y = 0; y < f.height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      // EGifPutLine takes a non-const pointer; each line is f.width indices starting at row y.
      EGifPutLine(gif, const_cast<GifPixelType*>(f.indices.data() + size_t(y) * size_t(f.width)),
                  f.width);
    }
    if (local) GifFreeMapObject(local);
  }
  // Closing writes the trailer through append_gif, so OUT is only complete after this call.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(global);
  return out;
}

// What the first frame shows: its colours on the screen, the rest of the screen masked.
struct Expected {
  test::RawPixels rgb;
  std::vector<uint8_t> mask;  // empty: nothing masked
};

// The screen starts black. If the frame is transparent or leaves part of the screen uncovered,
// every pixel starts masked (1). The frame's own pixels then clear the mask unless their index is
// the transparent one. In frame_inside_screen, 70 of 600 pixels are unmasked and the rest stay
// black and masked.
Expected expected_first_frame(const GifLayout& s) {
  const GifFrame& f = s.frames.front();
  const auto& colors = f.local_colors.empty() ? s.colors : f.local_colors;
  Expected e;
  e.rgb.width = s.screen_width;
  e.rgb.height = s.screen_height;
  e.rgb.channels = 3;
  e.rgb.data.assign(size_t(s.screen_width) * size_t(s.screen_height) * 3, 0);
  const bool covers = f.left == 0 && f.top == 0 && f.width == s.screen_width && f.height == s.screen_height;
  if (f.transparent != NO_TRANSPARENT_COLOR || !covers) {
    e.mask.assign(size_t(s.screen_width) * size_t(s.screen_height), 1);
  }
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const size_t at = size_t(f.top + y) * size_t(s.screen_width) + size_t(f.left + x);
      const uint8_t index = f.indices[size_t(y) * size_t(f.width) + size_t(x)];
      // An index past the table keeps the pixel black, as in index_past_table, where indices 2 and
      // 3 fall outside a table of two entries.
      if (index < colors.size()) {
        e.rgb.data[at * 3] = colors[index].Red;
        e.rgb.data[at * 3 + 1] = colors[index].Green;
        e.rgb.data[at * 3 + 2] = colors[index].Blue;
      }
      if (!e.mask.empty()) e.mask[at] = index == f.transparent ? 1 : 0;
    }
  }
  return e;
}

// One frame covering the whole screen with no transparency, so no mask is expected.
GifLayout plain(int w, int h, int colors) {
  GifLayout s{w, h, ramp(colors, 3), {}};
  GifFrame f;
  f.width = w;
  f.height = h;
  f.indices = pattern(w, h, colors);
  s.frames.push_back(f);
  return s;
}

struct GifCase {
  const char* name;
  GifLayout layout;
};

// Takes the layout by value and changes the copy, so the constant case table can be built from
// captureless lambdas.
GifLayout with(GifLayout s, void (*change)(GifLayout&)) {
  change(s);
  return s;
}

const GifCase kCases[] = {
    {"plain", plain(23, 17, 16)},
    {"two_colours", plain(9, 5, 2)},
    {"transparent_index", with(plain(23, 17, 16), [](GifLayout& s) { s.frames[0].transparent = 5; })},
    {"interlaced", with(plain(19, 21, 16), [](GifLayout& s) { s.frames[0].interlace = true; })},
    {"frame_inside_screen", with(plain(30, 20, 8), [](GifLayout& s) {
       GifFrame& f = s.frames[0];
       f.left = 4, f.top = 3, f.width = 10, f.height = 7;
       f.indices = pattern(10, 7, 8);
     })},
    {"local_colour_table", with(plain(12, 12, 16), [](GifLayout& s) { s.frames[0].local_colors = ramp(16, 90); })},
    {"index_past_table", with(plain(8, 8, 4), [](GifLayout& s) {
       s.frames[0].local_colors = ramp(2, 1);  // indices 2 and 3 have no colour: black
     })},
    {"second_frame_ignored", with(plain(16, 10, 8), [](GifLayout& s) {
       GifFrame second = s.frames[0];
       // A second frame in a single colour: if the decoder showed it, the pixels would differ from
       // the first frame's pattern.
       second.indices.assign(second.indices.size(), 1);
       s.frames.push_back(second);
     })},
};

class GifFiles : public ::testing::TestWithParam<GifCase> {};

// The mask has to be present exactly when one is predicted, and transparency.masked has to agree
// with it.
void expect_decodes_as(const Bytes& file, const GifLayout& layout) {
  const Expected e = expected_first_frame(layout);
  Raster img = decode_gif(file, LoadOptions{});
  EXPECT_EQ(img.format, PixelFormat::kRgb24);
  EXPECT_TRUE(test::same_pixels(img, e.rgb));
  ASSERT_EQ(img.mask.empty(), e.mask.empty());
  EXPECT_EQ(img.transparency.masked, !e.mask.empty());
  if (!e.mask.empty()) {
    EXPECT_EQ(std::vector<uint8_t>(img.mask.data(), img.mask.data() + img.mask.size()), e.mask);
  }
}

TEST_P(GifFiles, FirstFrameFromItsColourTable) {
  expect_decodes_as(write_gif(GetParam().layout), GetParam().layout);
}

// Each test is named after its case, so a failure points to the layout.
INSTANTIATE_TEST_SUITE_P(Gif, GifFiles, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// gifsicle rewrites the file its own way (interlaced, its own compression): the pixels stay.
TEST(Gif, RewrittenByGifsicle) {
  VELMORA_NEED_TOOL("gifsicle");
  test::TempDir dir;
  const GifLayout layout = with(plain(40, 33, 16), [](GifLayout& s) { s.frames[0].transparent = 2; });
  test::write_file(dir.file("a.gif"), write_gif(layout));
  // gifsicle re-encodes the file, but the expectation is still computed from the original layout:
  // only the encoding changes, not the pixels.
  ASSERT_TRUE(test::run_tool({"gifsicle", "--interlace", "-O3", dir.file("a.gif"), "-o", dir.file("b.gif")}));
  expect_decodes_as(test::read_file(dir.file("b.gif")), layout);
}

TEST(Gif, DamagedFilesFailAsGif) {
  const Bytes good = write_gif(plain(64, 48, 16));
  // Cut at two thirds of its bytes; no_image has a screen and a table but no frame. Each damaged
  // file has to fail with a message that starts with "gif: ".
  const Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 2 / 3));
  const Bytes no_image = write_gif(GifLayout{8, 8, ramp(4, 1), {}});
  const Bytes not_gif = {'G', 'I', 'F', '8', '7', 'b', 1, 0, 1, 0, 0, 0, 0};
  for (const Bytes* f : {&cut, &no_image, &not_gif}) {
    const std::string message = test::invalid_graphic_message([&] { decode_gif(*f, LoadOptions{}); });
    EXPECT_EQ(message.rfind("gif: ", 0), 0u) << message;
  }
}

// A screen of 65535 x 65535 around a 1 x 1 frame: refused from the header, before anything of that
// size is allocated.
TEST(Gif, HugeScreenFailsAsOutOfMemory) {
  GifLayout s = plain(1, 1, 2);
  Bytes file = write_gif(s);
  // Bytes 6 to 9 of a GIF hold the screen width and height as little-endian 16-bit values, so 0xFF
  // in all four gives 65535 x 65535.
  file[6] = file[7] = file[8] = file[9] = 0xFF;
  EXPECT_THROW(decode_gif(file, LoadOptions{}), EOutOfMemory);
}

}  // namespace
}  // namespace velmora
