// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-batch on photos: turned upright by default, the metadata the user chose, transparent
// pixels on the chosen background, file dates; the options' errors. Outputs are read back by
// libjpeg and exiftool, not by the code under test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "picture/decoders.h"
#include "tests/support/test_support.h"
#include "tests/test_batch_cli_run.h"

namespace velmora::test {
namespace {

using Args = std::vector<std::string>;

// Runs "exiftool -ver" through the shell with all its output thrown away; only a zero exit status
// counts as the tool being on PATH, and the tests that need it skip otherwise.
bool exiftool_available() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

// Rewrites FILE in place with the given exiftool assignments; -n makes values such as
// "-Orientation=6" be taken as raw numbers, and a nonzero status records a fatal failure through
// ASSERT_EQ.
void exiftool(const std::string& args, const std::string& file) {
  ASSERT_EQ(std::system(("exiftool -q -n -overwrite_original " + args + " '" + file + "'").c_str()),
            0);
}

// The value exiftool reads for TAG in FILE ("" when it has none).
std::string tag_of(const std::string& file, const std::string& tag) {
  // -s3 prints the bare value and -n prints numbers rather than their readable names, which is why
  // Orientation is compared with "1"; errors are dropped, so a tag the file lacks leaves the text
  // empty.
  const std::string cmd = "exiftool -n -s3 -" + tag + " '" + file + "' 2>/dev/null";
  // pclose as the deleter closes the pipe and waits for exiftool when the pointer goes out of
  // scope; if popen fails the pointer is null and the loop below reads nothing.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  // fgets stops at 255 bytes or a newline, so a long value arrives in pieces that the loop joins
  // before the trailing line ends are cut.
  char buf[256];
  while (pipe && std::fgets(buf, sizeof buf, pipe.get())) out += buf;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Decodes an output into a Raster with default LoadOptions so that the tests can sample pixel
// colours.
Raster decoded(const std::string& file) {
  const Bytes b = read_file(file);
  return decode_jpeg(ByteView(b.data(), b.size()), LoadOptions{});
}

// Each test gets its own temporary directory, and run starts the tool inside it, so relative names
// such as "a.ppm" and "-o out" resolve there.
class BatchPhotos : public ::testing::Test {
 protected:
  ToolRun run(const Args& args) { return run_tool(args, dir.path().string()); }
  TempDir dir;
};

// Each case carries one bad option. It expects exit code 2, the option's name (or "takes no
// value") in standard error, and no output directory.
TEST_F(BatchPhotos, OptionErrorsExitTwo) {
  write_file(dir.file("a.ppm"), make_ppm(photo_like(8, 8)));
  struct Case {
    Args args;
    const char* message;
  } cases[] = {
      {{"--metadata", "some", "-s", "4x4", "-o", "out", "a.ppm"}, "--metadata"},
      {{"--background", "nope", "-s", "4x4", "-o", "out", "a.ppm"}, "--background"},
      {{"--background", "300,0,0", "-s", "4x4", "-o", "out", "a.ppm"}, "--background"},
      {{"--intent", "saturation", "-s", "4x4", "-o", "out", "a.ppm"}, "--intent"},
      {{"--keep-dates=yes", "-s", "4x4", "-o", "out", "a.ppm"}, "takes no value"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The directory is checked after every case, so a case that created it would also show up as a
    // failure in the cases after it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  }
}

// Orientation 6 marks the stored 64 x 48 picture as lying on its side. At 50% the stored size
// gives 32 x 24, and turned upright it gives 24 x 32.
TEST_F(BatchPhotos, APortraitPhotoComesOutUprightUnlessAskedNotTo) {
  if (!exiftool_available()) GTEST_SKIP() << "exiftool is not on PATH (libimage-exiftool-perl)";
  const std::string photo = dir.file("portrait.jpg");
  write_file(photo, make_jpeg(photo_like(64, 48)));
  exiftool("-Orientation=6", photo);
  int w = 0, h = 0;
  ASSERT_EQ(run({"-p", "50", "-o", "up", "portrait.jpg"}).exit_code, 0);
  ASSERT_TRUE(jpeg_size(dir.file("up/portrait.jpg"), &w, &h));
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 32);
  ASSERT_EQ(run({"--no-auto-orient", "-p", "50", "-o", "stored", "portrait.jpg"}).exit_code, 0);
  ASSERT_TRUE(jpeg_size(dir.file("stored/portrait.jpg"), &w, &h));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 24);
}

TEST_F(BatchPhotos, MetadataIsKeptAsChosenAndTheDefaultKeepsNone) {
  if (!exiftool_available()) GTEST_SKIP() << "exiftool is not on PATH (libimage-exiftool-perl)";
  const std::string photo = dir.file("camera.jpg");
  write_file(photo, make_jpeg(photo_like(64, 48)));
  // Sets an orientation, a camera make, EXIF sizes, a GPS position and two IPTC fields, so the
  // checks can see which of them each --metadata choice keeps.
  exiftool("-Orientation=6 -Make=Velmora-Test -ExifImageWidth=64 -ExifImageHeight=48 "
           "-GPSLatitude=48.8 -GPSLatitudeRef=N -IPTC:Keywords=holiday -IPTC:City=Paris",
           photo);
  // The upright source is 48 x 64, so 30x40 keeps its shape. With "nolocation" the make and
  // keywords must stay and GPS and City must go. Orientation must read 1, and the EXIF sizes must
  // be the output's 30 x 40.
  ASSERT_EQ(run({"--metadata", "nolocation", "-s", "30x40", "-o", "kept", "camera.jpg"}).exit_code,
            0);
  const std::string kept = dir.file("kept/camera.jpg");
  EXPECT_EQ(tag_of(kept, "Make"), "Velmora-Test");
  EXPECT_EQ(tag_of(kept, "Orientation"), "1");
  EXPECT_EQ(tag_of(kept, "ExifImageWidth"), "30");
  EXPECT_EQ(tag_of(kept, "ExifImageHeight"), "40");
  EXPECT_EQ(tag_of(kept, "GPSLatitude"), "");
  EXPECT_EQ(tag_of(kept, "City"), "");
  EXPECT_EQ(tag_of(kept, "Keywords"), "holiday");

  // Without --metadata neither Make nor Keywords may survive.
  ASSERT_EQ(run({"-s", "30x40", "-o", "plain", "camera.jpg"}).exit_code, 0);
  EXPECT_EQ(tag_of(dir.file("plain/camera.jpg"), "Make"), "");
  EXPECT_EQ(tag_of(dir.file("plain/camera.jpg"), "Keywords"), "");
}

TEST_F(BatchPhotos, TransparentPixelsGoOnTheChosenBackground) {
  // Left half fully transparent red, right half opaque blue: black (as always) or white under
  // the left half, the right half unchanged.
  RawPixels p{16, 16, 4, {}};
  // Columns 0 to 7 get RGBA (255,0,0,0) and columns 8 to 15 get (0,0,255,255), row after row, 4
  // bytes per pixel.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool left = x < 8;
      p.data.insert(p.data.end(), {uint8_t(left ? 255 : 0), 0, uint8_t(left ? 0 : 255),
                                   uint8_t(left ? 0 : 255)});
    }
  }
  write_file(dir.file("logo.png"), make_png(p));
  ASSERT_EQ(run({"-s", "16x16", "-o", "black", "logo.png"}).exit_code, 0);
  ASSERT_EQ(run({"--background", "white", "-s", "16x16", "-o", "white", "logo.png"}).exit_code, 0);
  const Raster black = decoded(dir.file("black/logo.jpg"));
  const Raster white = decoded(dir.file("white/logo.jpg"));
  // JPEG rounds; the middle of each half is far from the edge between them.
  const uint8_t* b = black.row(8) + 2 * 3;
  const uint8_t* w = white.row(8) + 2 * 3;
  EXPECT_LT(b[0] + b[1] + b[2], 30);
  EXPECT_GT(w[0] + w[1] + w[2], 3 * 235);
  // Column 13 is in the opaque blue half: blue must stay above 220 and red below 35 whatever the
  // background.
  const uint8_t* wr = white.row(8) + 13 * 3;
  EXPECT_GT(wr[2], 220);
  EXPECT_LT(wr[0], 35);

  // The same picture as the PNG entry of an icon file (an entry of side 0 holding a PNG).
  const Bytes png = make_png(p);
  // The fixed start of an icon file with one directory entry; the loop below appends the entry's
  // data size and offset, each as 4 little-endian bytes.
  Bytes ico = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 32, 0};
  // 22 is make_ico's 6 + 16 per entry for one entry, so the PNG begins right after the directory.
  for (uint32_t v : {uint32_t(png.size()), uint32_t(22)}) {
    for (int k = 0; k < 4; ++k) ico.push_back(uint8_t(v >> (8 * k)));
  }
  ico.insert(ico.end(), png.begin(), png.end());
  write_file(dir.file("logo.ico"), ico);
  // Both logo.png and logo.ico come out as logo.jpg, so this run replaces the earlier file in
  // "white" before it is decoded.
  ASSERT_EQ(run({"--background", "white", "-s", "16x16", "-o", "white", "logo.ico"}).exit_code, 0);
  const Raster icon = decoded(dir.file("white/logo.jpg"));
  const uint8_t* i = icon.row(8) + 2 * 3;
  EXPECT_GT(i[0] + i[1] + i[2], 3 * 235);
}

TEST_F(BatchPhotos, KeepDatesGivesTheOutputItsSourcesTime) {
  write_file(dir.file("old.ppm"), make_ppm(photo_like(8, 8)));
  // Sets both the access and the modification time of the source to 1000000000 seconds.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("old.ppm").c_str(), times, 0), 0);
  ASSERT_EQ(run({"--keep-dates", "-s", "4x4", "-o", "kept", "old.ppm"}).exit_code, 0);
  ASSERT_EQ(run({"-s", "4x4", "-o", "now", "old.ppm"}).exit_code, 0);
  struct stat kept, now;
  ASSERT_EQ(::stat(dir.file("kept/old.jpg").c_str(), &kept), 0);
  ASSERT_EQ(::stat(dir.file("now/old.jpg").c_str(), &now), 0);
  // Only --keep-dates copies the source's modification time; without it the output bears the later
  // time of its writing.
  EXPECT_EQ(kept.st_mtim.tv_sec, 1000000000);
  EXPECT_GT(now.st_mtim.tv_sec, 1000000000);
}

// --info says how a CMYK picture's inks became colours: through its own profile, the program's
// when it has none, or by the formula when profiles are kept rather than converted; a kept CMYK
// profile is not put into the RGB output.
TEST_F(BatchPhotos, InfoSaysHowCmykInksBecameColours) {
  // jpgicc makes the CMYK inputs, so the test cannot run without it.
  if (std::system("command -v jpgicc >/dev/null") != 0) GTEST_SKIP() << "jpgicc is not installed";
  // /proc/self/exe names the running test binary; the profile is looked for in ../share/velmora
  // beside its directory.
  const std::string shipped =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / "share" / "velmora" /
       "velmora-cmyk.icc").lexically_normal().string();
  write_file(dir.file("rgb.jpg"), make_jpeg(photo_like(24, 16, 3, 2)));
  // With "-e" jpgicc embeds the CMYK profile in own.jpg. The empty flag leaves bare.jpg with CMYK
  // data and no profile.
  for (const char* flag : {"-e", ""}) {
    const std::string out = dir.file(*flag ? "own.jpg" : "bare.jpg");
    const std::string command = "jpgicc -o'" + shipped + "' " + flag + " '" + dir.file("rgb.jpg") +
                                "' '" + out + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  ToolRun r = run({"--info", "own.jpg", "bare.jpg", "rgb.jpg"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "own.jpg: 24 x 16 JPEG, CMYK through its own profile\n"
            "bare.jpg: 24 x 16 JPEG, CMYK through the program's profile\n"
            "rgb.jpg: 24 x 16 JPEG\n");
  // --keep-profile changes the report for a file that has its own profile to the formula.
  r = run({"--info", "--keep-profile", "own.jpg"});
  EXPECT_EQ(r.out, "own.jpg: 24 x 16 JPEG, CMYK by formula\n");
  ASSERT_EQ(run({"--keep-profile", "-p", "100", "-o", "kept", "own.jpg"}).exit_code, 0);
  const Bytes kept = read_file(dir.file("kept/own.jpg"));
  const std::string text(kept.begin(), kept.end());
  // The ICC_PROFILE identifier names the segments that carry an embedded profile in a JPEG, so its
  // absence shows the CMYK profile was not copied.
  EXPECT_EQ(text.find("ICC_PROFILE"), std::string::npos);
}

}  // namespace
}  // namespace velmora::test
