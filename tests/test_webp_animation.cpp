// SPDX-License-Identifier: GPL-3.0-or-later
// Every frame of an animated WebP against Pillow's frames of the same file (Pillow composites
// through libwebp's own animation decoder, so they agree exactly), and animations written by the
// WebP writer read back with their frames, delays and loop count, and counted by webpmux.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "picture/animation.h"
#include "picture/errors.h"
#include "tests/reference_tools.h"

namespace velmora {
namespace {

// next() fills F and returns false after the last frame. Each frame is moved into the vector, and
// F is then reused for the next one.
std::vector<AnimationFrame> read_all(ByteView data) {
  std::unique_ptr<FrameReader> reader = read_webp_frames(data, LoadOptions{}, kDefaultMaxFramePixels);
  std::vector<AnimationFrame> frames;
  AnimationFrame f;
  while (reader->next(f)) frames.push_back(std::move(f));
  return frames;
}

// Pillow saves each frame as an RGBA PNG, and ImageMagick's convert turns each PNG into a PAM for
// read_pnm. The fixture must give two frames of 100 ms each.
TEST(WebpAnimation, FramesAreThoseOfAnIndependentReader) {
  const std::string path = (test::fixtures_dir() / "webp/animation.webp").string();
  const std::vector<AnimationFrame> frames = read_all(test::read_file(path));
  ASSERT_EQ(frames.size(), 2u);
  test::TempDir dir;
  // The script takes the WebP file and the output directory as arguments and saves frame i as
  // f<i>.png.
  const std::string script =
      "from PIL import Image\nimport sys\nim = Image.open(sys.argv[1])\n"
      "for i in range(im.n_frames):\n  im.seek(i)\n"
      "  im.convert('RGBA').save(sys.argv[2] + '/f%d.png' % i)\n";
  const std::string py = (dir.path() / "frames.py").string();
  test::write_file(py, test::Bytes(script.begin(), script.end()));
  ASSERT_TRUE(test::run_tool({"/usr/bin/python3", py, path, dir.path().string()}));
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::string png = (dir.path() / ("f" + std::to_string(i) + ".png")).string();
    const std::string pam = (dir.path() / ("f" + std::to_string(i) + ".pam")).string();
    ASSERT_TRUE(test::run_tool({"convert", png, "PAM:" + pam}));
    EXPECT_TRUE(test::same_pixels(frames[i].canvas, test::read_pnm(test::read_file(pam)))) << i;
    EXPECT_EQ(frames[i].delay_ms, 100u) << i;
  }
}

// The GIF fixture's frames are written as lossless WebP with a loop count of 3 and read back.
// Frame 2's delay is set to 40 ms first, so a mix-up of delays between frames would show.
TEST(WebpAnimation, WrittenAnimationsKeepFramesDelaysAndLoops) {
  const test::Bytes source = test::read_file((test::fixtures_dir() / "gif/disposals.gif").string());
  std::unique_ptr<FrameReader> gif = read_gif_frames(source, LoadOptions{}, kDefaultMaxFramePixels);
  std::vector<AnimationFrame> frames;
  AnimationFrame f;
  while (gif->next(f)) frames.push_back(std::move(f));
  frames[2].delay_ms = 40;
  WebpAnimationSettings settings;
  settings.loop_count = 3;
  settings.lossless = true;
  const std::vector<uint8_t> written = encode_webp_animation(frames, settings);
  const std::vector<AnimationFrame> back = read_all(written);
  ASSERT_EQ(back.size(), frames.size());
  EXPECT_EQ(read_webp_frames(written, LoadOptions{}, kDefaultMaxFramePixels)->info().loop_count, 3u);
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].delay_ms, frames[i].delay_ms) << i;
    // Lossless, but libwebp may change the colour under a fully clear pixel.
    for (size_t p = 0; p + 3 < frames[i].canvas.pixels.size(); p += 4) {
      const uint8_t* a = frames[i].canvas.pixels.data() + p;
      const uint8_t* b = back[i].canvas.pixels.data() + p;
      ASSERT_EQ(a[3], b[3]) << "frame " << i << " byte " << p;
      if (a[3] != 0) {
        ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << "frame " << i << " byte " << p;
      }
    }
  }
  // The webpmux check runs only when the tool is found; otherwise it is passed over without
  // skipping the test.
  if (!test::find_tool("webpmux").empty()) {
    test::TempDir dir;
    const std::string out = (dir.path() / "out.webp").string();
    test::write_file(out, test::Bytes(written.begin(), written.end()));
    const std::string info = (dir.path() / "info.txt").string();
    ASSERT_EQ(std::system(("webpmux -info '" + out + "' > '" + info + "'").c_str()), 0);
    const test::Bytes text = test::read_file(info);
    const std::string s(text.begin(), text.end());
    EXPECT_NE(s.find("Number of frames: 4"), std::string::npos) << s;
    EXPECT_NE(s.find("Loop Count : 3"), std::string::npos) << s;
  }
}

// A limit of 24 * 16 = 384 frame pixels, which the fixture's frames exceed, must make
// read_webp_frames throw EOutOfMemory on opening, before any next() call.
TEST(WebpAnimation, TooManyFramesFailAtOnce) {
  const test::Bytes file = test::read_file((test::fixtures_dir() / "webp/animation.webp").string());
  EXPECT_THROW((void)read_webp_frames(file, LoadOptions{}, 24 * 16), EOutOfMemory);
}

}  // namespace
}  // namespace velmora
