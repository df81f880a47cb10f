// SPDX-License-Identifier: GPL-3.0-or-later
// decode_raw: a small DNG written here with libtiff (a Bayer mosaic with the DNG tags a developer
// needs), developed by the decoder and by LibRaw's own dcraw_emu with the same choices (camera
// white balance, sRGB, no turn) and compared; the orientation tag; damaged and oversized files.
// The decoder runs in a helper process: a file on which LibRaw aborts, a helper that dies or
// breaks the protocol, and a stop request, each a load failure of this process, which goes on.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "picture/decoders.h"
#include "picture/errors.h"
#include "picture/raw_develop.h"
#include "picture/raw_isolation.h"
#include "picture/sanitizers.h"
#include "tests/reference_tools.h"

namespace velmora {
namespace {

using test::Bytes;

TEST(Raw, DngMatchesDcrawEmu) {
  VELMORA_NEED_TOOL("dcraw_emu");
  test::TempDir dir;
  const std::string path = dir.file("a.dng");
  const Bytes file = test::write_dng(path, 48, 32, ORIENTATION_TOPLEFT);
  Raster img = decode_raw(file, LoadOptions{});
  EXPECT_EQ(img.format, PixelFormat::kRgb24);
  EXPECT_EQ(img.width, 48);
  EXPECT_EQ(img.height, 32);
  // A developed picture, not a flat one (a failed development would match a failed reference).
  const uint8_t* p = img.pixels.data();
  EXPECT_GT(*std::max_element(p, p + img.pixels.size()), *std::min_element(p, p + img.pixels.size()) + 100);
  // dcraw_emu writes PATH.ppm: camera white balance, sRGB, 8 bits, the picture not turned.
  ASSERT_TRUE(test::run_tool({"dcraw_emu", "-w", "-o", "1", "-t", "0", path}));
  EXPECT_TRUE(test::same_pixels(img, test::read_pnm(test::read_file(path + ".ppm"))));
}

// The camera's orientation is read and left for the step after decoding: the raster keeps the
// sensor's rows.
TEST(Raw, OrientationGoesIntoTheMetadata) {
  test::TempDir dir;
  struct Case {
    uint16_t tag;
    uint8_t orientation;
  } cases[] = {{ORIENTATION_TOPLEFT, 1}, {ORIENTATION_BOTRIGHT, 3}, {ORIENTATION_RIGHTTOP, 6},
               {ORIENTATION_LEFTBOT, 8}};
  for (const Case& c : cases) {
    Raster img = decode_raw(test::write_dng(dir.file("o.dng"), 40, 24, c.tag), LoadOptions{});
    EXPECT_EQ(img.metadata.orientation, c.orientation) << c.tag;
    EXPECT_EQ(img.width, 40) << c.tag;
    EXPECT_EQ(img.height, 24) << c.tag;
  }
}

TEST(Raw, DamagedFilesFailAsRaw) {
  test::TempDir dir;
  const Bytes good = test::write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT);
  const Bytes header_only(good.begin(), good.begin() + 8);
  const Bytes png = test::make_png(test::photo_like(4, 4, 3));
  for (const Bytes* f : {&header_only, &png}) {
    const std::string message = test::invalid_graphic_message([&] { decode_raw(*f, LoadOptions{}); });
    EXPECT_EQ(message.rfind("raw: ", 0), 0u) << message;
  }
}

TEST(Raw, PictureOverTheLimitFailsAsOutOfMemory) {
  test::TempDir dir;
  LoadOptions small;
  small.max_raster_bytes = 48 * 32 * 3 - 1;
  EXPECT_THROW(decode_raw(test::write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT), small), EOutOfMemory);
}

// With a hint that half the sensor's size holds, the picture is developed at half size; its
// limit on pixels is still that of the full-size picture.
TEST(Raw, HalfSizeForAHintAndTheFullSizesLimit) {
  test::TempDir dir;
  const test::Bytes file = test::write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT);
  LoadOptions hinted;
  hinted.decode_hint_width = 12;
  hinted.decode_hint_height = 8;
  const Raster half = decode_raw(file, hinted);
  EXPECT_EQ(half.width, 24);
  EXPECT_EQ(half.height, 16);
  hinted.decode_hint_width = 13;  // half the width no longer holds twice the hint
  EXPECT_EQ(decode_raw(file, hinted).width, 48);
  hinted.decode_hint_width = 12;
  hinted.max_pixels = 48 * 32 - 1;
  EXPECT_THROW(decode_raw(file, hinted), EOutOfMemory);
}

// The decoder in this process, as the helper runs it, against decode_raw through the helper: the
// same pixels and orientation at full and at half size (the helper develops straight into shared
// memory, the in-process decode over LibRaw's own working image).
TEST(Raw, HelperGivesTheInProcessPicture) {
  test::TempDir dir;
  struct Case {
    uint16_t tag;
    int32_t hint;
  } cases[] = {{ORIENTATION_TOPLEFT, 0}, {ORIENTATION_RIGHTTOP, 0}, {ORIENTATION_TOPLEFT, 12}};
  for (const Case& c : cases) {
    const test::Bytes file = test::write_dng(dir.file("a.dng"), 48, 32, c.tag);
    LoadOptions options;
    options.decode_hint_width = options.decode_hint_height = c.hint;
    const Raster here = develop_raw(file, options);
    const Raster there = decode_raw(file, options);
    EXPECT_EQ(there.bits_per_pixel, here.bits_per_pixel) << c.tag << " " << c.hint;
    EXPECT_EQ(there.metadata.orientation, here.metadata.orientation) << c.tag << " " << c.hint;
    EXPECT_TRUE(test::same_pixels(there, test::pixels_of(here))) << c.tag << " " << c.hint;
  }
}

// The caller's hint is asked for in the caller's process, once, with the full-size picture's
// sides as seen (upright when the load turns it): the engine keeps the size the question tells.
TEST(Raw, HintIsAskedOfTheCallerOnce) {
  test::TempDir dir;
  struct Case {
    uint16_t tag;
    bool apply_orientation;
    int32_t seen_w, seen_h;
  } cases[] = {{ORIENTATION_TOPLEFT, true, 48, 32},
               {ORIENTATION_RIGHTTOP, true, 32, 48},
               {ORIENTATION_RIGHTTOP, false, 48, 32}};
  for (const Case& c : cases) {
    const test::Bytes file = test::write_dng(dir.file("a.dng"), 48, 32, c.tag);
    LoadOptions options;
    options.apply_orientation = c.apply_orientation;
    std::vector<std::pair<int32_t, int32_t>> asked;
    options.decode_hint_for = [&asked](int32_t w, int32_t h) {
      asked.emplace_back(w, h);
      return DecodeHint{w / 4, h / 4};  // half the sensor holds twice a quarter
    };
    const Raster img = decode_raw(file, options);
    ASSERT_EQ(asked.size(), 1u) << c.tag;
    EXPECT_EQ(asked[0], std::make_pair(c.seen_w, c.seen_h)) << c.tag;
    EXPECT_EQ(img.width, 24) << c.tag;
    EXPECT_EQ(img.height, 16) << c.tag;
  }
}

size_t open_descriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// No helper is left running or unreaped: this process has no child at all.
bool no_children() {
  int status;
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

std::string reason_of_failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const EInvalidGraphic& e) {
    return std::string(e.what()) + " | " + e.reason();
  }
  return "(no error)";
}

// The file that made LibRaw abort the whole program (an overflowing copy of the camera's model
// name, caught by _FORTIFY_SOURCE), fuzz/findings/raw: now a load failure, and this process lives.
TEST(Raw, FileOnWhichLibRawAbortsFailsTheLoadOnly) {
  const test::Bytes file = test::read_file(VELMORA_FINDINGS_DIR "/raw/hasselblad-model-abort.dng");
  ASSERT_EQ(file.size(), 1695u);
  EXPECT_EQ(reason_of_failure([&] { decode_raw(file, LoadOptions{}); }),
            "raw: the decoder failed on this file | ended by SIGABRT");
  EXPECT_TRUE(no_children());
  // And the next file decodes as before.
  test::TempDir dir;
  EXPECT_EQ(decode_raw(test::write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT), LoadOptions{}).width, 48);
}

// However the helper ends without a proper answer, the load fails with the picture layer's words
// and the reason; the helper is reaped and no descriptor is left open.
TEST(Raw, HelperThatFailsIsALoadFailure) {
  using raw_helper::Fault;
  test::TempDir dir;
  const test::Bytes file = test::write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT);
  struct Case {
    Fault fault;
    const char* reason;
    const char* or_reason = nullptr;  // another way the same fault may end
  } cases[] = {
      // A sanitizer catches the fault, reports it and ends the helper with its own status, or
      // with SIGABRT where its options say abort_on_error.
      {Fault::kCrash, kBuiltWithSanitizer ? "ended with status 1" : "ended by SIGSEGV",
       kBuiltWithSanitizer ? "ended by SIGABRT" : nullptr},
      {Fault::kKillItself, "ended by SIGKILL"},
      {Fault::kAbort, "ended by SIGABRT"},
      {Fault::kExitNonZero, "ended with status 3"},
      {Fault::kExitZero, "ended with status 0"},
      {Fault::kWrongSize, "its picture is not of the size it says"},
      {Fault::kGarbage, "its answer is malformed"},
  };
  const std::string words = "raw: the decoder failed on this file | ";
  const size_t descriptors = open_descriptors();
  for (const Case& c : cases) {
    RawIsolation isolation;
    isolation.fault = c.fault;
    const std::string got =
        reason_of_failure([&] { decode_raw_isolated(file, LoadOptions{}, isolation); });
    if (!c.or_reason || got != words + c.or_reason) {
      EXPECT_EQ(got, words + c.reason);
    }
    EXPECT_TRUE(no_children()) << c.reason;
    EXPECT_EQ(open_descriptors(), descriptors) << c.reason;
  }
}

// A stop request (the window's, when the file is no longer selected) kills a helper that is still
// at work and ends the load promptly; one made before the load starts no helper at all.
TEST(Raw, StopRequestKillsTheHelper) {
  test::TempDir dir;
  const test::Bytes file = test::write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT);
  std::atomic<bool> stop{false};
  LoadOptions options;
  options.stop = &stop;
  RawIsolation isolation;
  isolation.fault = raw_helper::Fault::kHang;
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(decode_raw_isolated(file, options, isolation), ELoadStopped);
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_TRUE(no_children());
  EXPECT_THROW(decode_raw(file, options), ELoadStopped);
}

// A helper that never answers is ended by its limits: one that spins by its processor time, one
// that sleeps by this process's wait.
TEST(Raw, HelperThatNeverAnswersIsEnded) {
  test::TempDir dir;
  const test::Bytes file = test::write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT);
  RawIsolation spin;
  spin.fault = raw_helper::Fault::kSpin;
  spin.cpu_seconds = 1;
  EXPECT_EQ(reason_of_failure([&] { decode_raw_isolated(file, LoadOptions{}, spin); }),
            "raw: the decoder failed on this file | ended by SIGXCPU");
  RawIsolation sleep;
  sleep.fault = raw_helper::Fault::kHang;
  sleep.wait_milliseconds = 200;
  EXPECT_EQ(reason_of_failure([&] { decode_raw_isolated(file, LoadOptions{}, sleep); }),
            "raw: the decoder failed on this file | it gave no answer in time");
  EXPECT_TRUE(no_children());
}

// A runaway allocation in the helper is refused by its address space limit, taken from the
// load's budget, and fails as out of memory instead of taking the machine's memory.
TEST(Raw, RunawayAllocationInTheHelperIsRefused) {
  if (kBuiltWithSanitizer) GTEST_SKIP() << "a sanitizer's shadow memory admits no address space limit";
  test::TempDir dir;
  LoadOptions small;
  small.max_raster_bytes = size_t{1} << 20;
  RawIsolation isolation;
  isolation.fault = raw_helper::Fault::kHugeAlloc;
  try {
    decode_raw_isolated(test::write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT), small, isolation);
    ADD_FAILURE() << "no error";
  } catch (const EOutOfMemory& e) {
    EXPECT_STREQ(e.what(), "raw: out of memory");
  }
}

// The number of this process's children that are still running.
int running_children() {
  int n = 0;
  const std::string self = std::to_string(getpid());
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const std::string stat = std::string("/proc/") + e->d_name + "/stat";
      if (FILE* f = std::fopen(stat.c_str(), "r")) {
        int pid = 0, parent = 0;
        char state = 0;
        if (std::fscanf(f, "%d %*s %c %d", &pid, &state, &parent) == 3 &&
            std::to_string(parent) == self && state != 'Z') {
          ++n;
        }
        std::fclose(f);
      }
    }
    closedir(d);
  }
  return n;
}

// A run's pool keeps one helper from file to file: each file gives the picture a helper of its
// own gives, one helper runs the whole time, a file that fails ends it (the next file starts a
// fresh one), and freeing the pool ends and reaps the helper.
TEST(Raw, HelperKeptForARun) {
  test::TempDir dir;
  const Bytes a = test::write_dng(dir.file("a.dng"), 48, 32, ORIENTATION_TOPLEFT);
  const Bytes b = test::write_dng(dir.file("b.dng"), 40, 24, ORIENTATION_BOTRIGHT);
  const Bytes damaged(a.begin(), a.begin() + 8);
  LoadOptions kept;
  kept.helpers = std::make_shared<HelperPool>();
  for (const Bytes* f : {&a, &b, &a}) {
    const Raster alone = decode_raw(*f, LoadOptions{});
    const Raster img = decode_raw(*f, kept);
    EXPECT_EQ(img.width, alone.width);
    EXPECT_EQ(img.metadata.orientation, alone.metadata.orientation);
    EXPECT_TRUE(std::equal(img.pixels.data(), img.pixels.data() + img.pixels.size(),
                           alone.pixels.data(), alone.pixels.data() + alone.pixels.size()));
    EXPECT_EQ(kept.helpers->waiting(), 1u);
    EXPECT_EQ(running_children(), 1);
  }
  EXPECT_THROW(decode_raw(damaged, kept), EInvalidGraphic);
  EXPECT_EQ(kept.helpers->waiting(), 0u);
  EXPECT_TRUE(no_children());
  EXPECT_EQ(decode_raw(b, kept).width, 40);
  EXPECT_EQ(kept.helpers->waiting(), 1u);
  // The waiting helper dies on the next file: the file fails, and the one after starts another.
  RawIsolation crash;
  crash.fault = raw_helper::Fault::kKillItself;
  EXPECT_THROW(decode_raw_isolated(a, kept, crash), EInvalidGraphic);
  EXPECT_TRUE(no_children());
  EXPECT_EQ(decode_raw(a, kept).width, 48);
  kept.helpers.reset();
  EXPECT_TRUE(no_children());
}

TEST(Raw, MissingHelperIsALoadFailure) {
  RawIsolation isolation;
  isolation.helper = "/nonexistent/velmora-raw-decode";
  EXPECT_EQ(reason_of_failure([&] { decode_raw_isolated(test::Bytes(16, 0), LoadOptions{}, isolation); }),
            "raw: the decoder could not be started | /nonexistent/velmora-raw-decode: No such file or directory");
}

}  // namespace
}  // namespace velmora
