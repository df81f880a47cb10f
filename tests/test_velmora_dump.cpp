// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-dump run as a process: the PAM it writes carries the alpha rule decoders are compared
// by (stored alpha of a 32-bit raster, 255 for a 24-bit one, 0 under the mask), and a failed
// load exits 1 with the error's text.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::Bytes;

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A 2 x 1 BMP of 32 bits a pixel (blue, green, red, alpha as stored).
Bytes bmp_32(const Bytes& bgra) {
  const uint8_t header[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
                            40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 32, 0};
  Bytes b(54 + bgra.size(), 0);
  std::copy(std::begin(header), std::end(header), b.begin());
  std::copy(bgra.begin(), bgra.end(), b.begin() + 54);
  return b;
}

struct Dump {
  int exit_code;
  Bytes pam;
  std::string error;
};

Dump run_dump(const std::string& in, const test::TempDir& dir, const std::string& flags = "") {
  const std::string out = dir.file("out.pam"), err = dir.file("err.txt");
  const std::string command = std::string("'") + VELMORA_DUMP + "' " + flags + " '" + in + "' '" +
                              out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  Dump d{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, {}};
  if (d.exit_code == 0) d.pam = test::read_file(out);
  Bytes e = test::read_file(err);
  d.error.assign(e.begin(), e.end());
  return d;
}

TEST(VelmoraDump, AlphaOfEachKindOfRaster) {
  const std::string header = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  struct Case {
    const char* name;
    Bytes file;
    Bytes pixels;  // R, G, B, A of the two pixels
  } cases[] = {
      {"a.ppm", text_bytes("P6\n2 1\n255\n") + Bytes{10, 20, 30, 40, 50, 60},
       {10, 20, 30, 255, 40, 50, 60, 255}},
      {"a.bmp", bmp_32({30, 20, 10, 0, 60, 50, 40, 128}), {10, 20, 30, 0, 40, 50, 60, 128}},
      {"a.xpm",
       text_bytes("/* XPM */\nstatic char *a[] = {\"2 1 2 1\", \"n c None\", \"r c #FF0000\", "
                  "\"nr\"};\n"),
       {0, 0, 0, 0, 255, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::write_file(dir.file(c.name), c.file);
    Dump d = run_dump(dir.file(c.name), dir);
    ASSERT_EQ(d.exit_code, 0) << d.error;
    EXPECT_EQ(d.pam, text_bytes(header) + c.pixels);
  }
}

TEST(VelmoraDump, AFailedLoadExitsOneWithItsError) {
  test::TempDir dir;
  test::write_file(dir.file("a.tga"), {1, 2, 3});
  Dump d = run_dump(dir.file("a.tga"), dir);
  EXPECT_EQ(d.exit_code, 1);
  EXPECT_EQ(d.error, "Unknown picture extension\n");
}

// The decoders are checked on their own pixels: the dump shows a photo as stored unless asked
// to turn it upright.
TEST(VelmoraDump, ShowsThePixelsAsStoredUnlessAskedToOrient) {
  if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not on PATH";
  test::TempDir dir;
  const std::string file = dir.file("turned.jpg");
  test::write_file(file, test::make_jpeg(test::photo_like(6, 4)));
  ASSERT_EQ(std::system(("exiftool -q -n -Orientation=6 -overwrite_original '" + file + "'").c_str()),
            0);
  auto header_of = [](const Dump& d) {
    return std::string(d.pam.begin(), d.pam.begin() + std::min<size_t>(d.pam.size(), 24));
  };
  const Dump stored = run_dump(file, dir);
  ASSERT_EQ(stored.exit_code, 0) << stored.error;
  EXPECT_EQ(header_of(stored), "P7\nWIDTH 6\nHEIGHT 4\nDEPT");
  const Dump upright = run_dump(file, dir, "--orient");
  ASSERT_EQ(upright.exit_code, 0) << upright.error;
  EXPECT_EQ(header_of(upright), "P7\nWIDTH 4\nHEIGHT 6\nDEPT");
}

}  // namespace
}  // namespace velmora
