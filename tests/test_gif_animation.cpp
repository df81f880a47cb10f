// SPDX-License-Identifier: GPL-3.0-or-later
// Every frame of an animated GIF, composited as the format says, against ImageMagick's
// `-coalesce` of the same file; the GIF writer's animations read back by gifsicle and by the
// reader, frames, delays, loop count and transparency kept; a file of more frames than its limit
// refused before any frame is decoded.
//
// disposals.gif (made by ImageMagick): a blue 24 x 16 first frame kept ("none"), a red 8 x 8
// frame at (2, 2) restored to the background, a green 6 x 6 frame at (10, 4) restored to the
// previous canvas, and a whole-canvas frame, transparent but for a yellow corner, over it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "picture/animation.h"
#include "picture/errors.h"
#include "tests/reference_tools.h"

namespace velmora {
namespace {

std::vector<AnimationFrame> read_all(ByteView data, uint64_t limit = kDefaultMaxFramePixels) {
  std::unique_ptr<FrameReader> reader = read_gif_frames(data, LoadOptions{}, limit);
  std::vector<AnimationFrame> frames;
  AnimationFrame f;
  while (reader->next(f)) frames.push_back(std::move(f));
  return frames;
}

// Where ImageMagick leaves a pixel fully transparent its colour says nothing: the comparison
// takes such pixels as equal when both are clear.
::testing::AssertionResult same_frame(const Raster& frame, const test::RawPixels& reference) {
  Raster a = Raster::allocate(frame.width, frame.height, PixelFormat::kRgba32, size_t{1} << 30);
  std::copy(frame.pixels.data(), frame.pixels.data() + frame.pixels.size(), a.pixels.data());
  test::RawPixels b = reference;
  if (b.channels == 4) {
    for (size_t i = 0; i + 3 < b.data.size(); i += 4) {
      if (b.data[i + 3] == 0 && a.pixels.data()[i + 3] == 0) {
        std::fill(b.data.begin() + long(i), b.data.begin() + long(i) + 4, 0);
        std::fill(a.pixels.data() + i, a.pixels.data() + i + 4, 0);
      }
    }
  }
  return test::same_pixels(a, b);
}

TEST(GifAnimation, FramesAreCompositedAsImageMagickCoalescesThem) {
  VELMORA_NEED_TOOL("convert");
  const std::string path = (test::fixtures_dir() / "gif/disposals.gif").string();
  const test::Bytes file = test::read_file(path);
  const std::vector<AnimationFrame> frames = read_all(file);
  ASSERT_EQ(frames.size(), 4u);
  test::TempDir dir;
  ASSERT_TRUE(test::run_tool({"convert", path, "-coalesce", "PAM:" + (dir.path() / "f_%d.pam").string()}));
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const test::RawPixels ref =
        test::read_pnm(test::read_file((dir.path() / ("f_" + std::to_string(i) + ".pam")).string()));
    ASSERT_FALSE(ref.data.empty());
    EXPECT_TRUE(same_frame(frames[i].canvas, ref));
    EXPECT_EQ(frames[i].delay_ms, 250u);
  }
  EXPECT_EQ(read_gif_frames(file, LoadOptions{}, kDefaultMaxFramePixels)->info().loop_count, 2u);
}

TEST(GifAnimation, WrittenAnimationsKeepFramesDelaysLoopsAndTransparency) {
  const test::Bytes source = test::read_file((test::fixtures_dir() / "gif/disposals.gif").string());
  std::vector<AnimationFrame> frames = read_all(source);
  frames[1].delay_ms = 70;
  GifWriteSettings settings;
  settings.loop_count = 5;
  const std::vector<uint8_t> written = encode_gif(frames, settings);
  const std::vector<AnimationFrame> back = read_all(written);
  ASSERT_EQ(back.size(), frames.size());
  EXPECT_EQ(read_gif_frames(written, LoadOptions{}, kDefaultMaxFramePixels)->info().loop_count, 5u);
  for (size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(back[i].delay_ms, frames[i].delay_ms);
    // A few flat colours: the palette holds each of them exactly.
    EXPECT_TRUE(test::same_pixels(back[i].canvas, test::pixels_of(frames[i].canvas)));
  }
  if (!test::find_tool("gifsicle").empty()) {
    test::TempDir dir;
    const std::string out = (dir.path() / "out.gif").string();
    test::write_file(out, test::Bytes(written.begin(), written.end()));
    const std::string info = (dir.path() / "info.txt").string();
    ASSERT_EQ(std::system(("gifsicle --info '" + out + "' > '" + info + "'").c_str()), 0);
    const test::Bytes text = test::read_file(info);
    const std::string s(text.begin(), text.end());
    EXPECT_NE(s.find("4 images"), std::string::npos) << s;
    EXPECT_NE(s.find("loop count 5"), std::string::npos) << s;
    EXPECT_NE(s.find("delay 0.07s"), std::string::npos) << s;
  }
}

TEST(GifAnimation, TooManyFramesFailAtOnceAndCutFramesEndTheAnimation) {
  const test::Bytes file = test::read_file((test::fixtures_dir() / "gif/disposals.gif").string());
  // Four frames of 24 x 16 against room for three.
  try {
    (void)read_gif_frames(file, LoadOptions{}, 3 * 24 * 16);
    ADD_FAILURE() << "four frames were read";
  } catch (const EOutOfMemory& e) {
    EXPECT_STREQ(e.what(), "gif: too many frames (4 of 24 x 16)");
  }
  // Cut inside the last frame: the frames before it, then that frame as far as it came.
  const test::Bytes cut(file.begin(), file.end() - 8);
  EXPECT_GE(read_all(cut).size(), 3u);
  // Cut inside the first frame's header: no picture.
  const test::Bytes header_only(file.begin(), file.begin() + 14);
  EXPECT_THROW(read_all(header_only), EInvalidGraphic);
}

}  // namespace
}  // namespace velmora
