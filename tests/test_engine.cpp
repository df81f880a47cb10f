// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's run: outcomes in list order whatever the number of workers, the same bytes from one
// worker as from several, a stop between files, the window's rule that a failed write ends the
// run, the pictures kept for the window's holders, and how far workers may run ahead of the
// commits (what bounds the memory of a run).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/job.h"
#include "engine/run.h"
#include "engine/run_budget.h"
#include "picture/decoders.h"
#include "tests/dib_builder.h"
#include "tests/support/test_support.h"

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

using namespace std::chrono_literals;

// "p7.png" for 7 (built in steps: gcc 12's optimised warnings misread "p" + std::to_string(i)).
std::string numbered(int i) {
  std::string name = "p";
  name += std::to_string(i);
  name += ".png";
  return name;
}

class EngineRun : public ::testing::Test {
 protected:
  // Writes NAME into the source folder and adds it to the run's files.
  void add(const std::string& name, const Bytes& bytes) {
    test::write_file(src.file(name), bytes);
    jobs.push_back({src.file(name), output_path(dst.path().string(), name)});
  }
  void add_picture(const std::string& name, int w, int h, uint32_t seed = 1) {
    add(name, test::make_png(test::photo_like(w, h, 3, seed)));
  }
  static JobSettings exact(int32_t w, int32_t h) {
    JobSettings s;
    s.size = {.mode = SizeMode::kExact, .width = w, .height = h};
    return s;
  }
  static std::vector<Outcome> kinds(const engine::Run& run) {
    std::vector<Outcome> k;
    for (size_t i = 0; i < run.size(); ++i) k.push_back(run.outcome(i).kind);
    return k;
  }
  bool written(const std::string& name) const { return fs::exists(dst.file(name)); }

  TempDir src, dst;
  std::vector<FileJob> jobs;
};

TEST_F(EngineRun, OutcomesComeInListOrderWithTheirReasonsWhateverTheWorkers) {
  for (int workers : {1, 2, 5}) {
    SCOPED_TRACE(workers);
    jobs.clear();
    add_picture("a.png", 40, 30);
    add("broken.png", Bytes{'n', 'o', 't'});
    add("empty.png", Bytes{});
    add_picture("b.png", 30, 40, 2);
    add("missing.png", Bytes{});
    fs::remove(src.file("missing.png"));
    RunOptions options;
    options.workers = workers;
    engine::Run run(jobs, exact(16, 12), options);
    run.wait();
    ASSERT_EQ(run.finalized(), jobs.size());
    EXPECT_EQ(kinds(run), (std::vector<Outcome>{Outcome::kWritten, Outcome::kNotLoaded,
                                                 Outcome::kNotLoaded, Outcome::kWritten,
                                                 Outcome::kNotLoaded}));
    EXPECT_EQ(run.outcome(0).size, (Size{16, 12}));
    EXPECT_EQ(run.outcome(1).reason.rfind("png: ", 0), 0u) << run.outcome(1).reason;
    // The empty picture loaded, but nothing of it is written.
    EXPECT_TRUE(run.outcome(2).loaded);
    EXPECT_EQ(run.outcome(2).reason, "the file holds an empty picture");
    EXPECT_FALSE(run.outcome(4).loaded);
    EXPECT_TRUE(written("a.png") && written("b.png"));
    EXPECT_FALSE(written("broken.png") || written("empty.png") || written("missing.png"));
    fs::remove_all(dst.path());
    fs::create_directory(dst.path());
  }
}

TEST_F(EngineRun, OneWorkerAndManyWriteTheSameBytes) {
  for (int i = 0; i < 9; ++i) add_picture(numbered(i), 50 + 7 * i, 40, i);
  std::vector<Bytes> one;
  for (int workers : {1, 4}) {
    RunOptions options;
    options.workers = workers;
    engine::Run run(jobs, exact(33, 21), options);
    run.wait();
    for (size_t i = 0; i < jobs.size(); ++i) {
      Bytes b = test::read_file(jobs[i].output);
      if (workers == 1) {
        one.push_back(b);
      } else {
        EXPECT_EQ(b, one[i]) << jobs[i].output;
      }
    }
  }
}

TEST_F(EngineRun, SizeRulesAndTheEncodersLimit) {
  add_picture("a.png", 200, 100);
  struct Case {
    SizeRule rule;
    Outcome kind;
    Size size;
  } cases[] = {
      {{.mode = SizeMode::kPercent, .percent = 150}, Outcome::kWritten, {300, 150}},
      {{.mode = SizeMode::kFit, .width = 50, .height = 50}, Outcome::kWritten, {50, 25}},
      {{.mode = SizeMode::kFit, .width = 500, .height = 500, .shrink_only = true}, Outcome::kWritten, {200, 100}},
      // The encoder refuses these: failed to write, without a stretch.
      {{.mode = SizeMode::kExact, .width = 0, .height = 10}, Outcome::kNotWritten, {}},
      {{.mode = SizeMode::kExact, .width = 70000, .height = 10}, Outcome::kNotWritten, {}},
      // No raster of that size can be had: the stretch fails, as it would if it were tried.
      {{.mode = SizeMode::kExact, .width = 1000000, .height = 1000000}, Outcome::kNotStretched, {}},
      // Ten times the picture: the largest percentage.
      {{.mode = SizeMode::kPercent, .percent = 1000}, Outcome::kWritten, {2000, 1000}},
      // The other modes write the size of their canvas.
      {{.mode = SizeMode::kFill, .width = 50, .height = 50, .anchor = CropAnchor::kSmart},
       Outcome::kWritten, {50, 50}},
      {{.mode = SizeMode::kPad, .width = 90, .height = 120}, Outcome::kWritten, {90, 120}},
      {{.mode = SizeMode::kShortEdge, .edge = 10}, Outcome::kWritten, {20, 10}},
      {{.mode = SizeMode::kHeight, .shrink_only = true, .edge = 500}, Outcome::kWritten, {200, 100}},
      // Sides that follow count against the memory a raster may take like any other.
      {{.mode = SizeMode::kLongEdge, .edge = 70000}, Outcome::kNotStretched, {}},
  };
  for (const Case& c : cases) {
    JobSettings settings;
    settings.size = c.rule;
    engine::Run run(jobs, settings, {});
    run.wait();
    const FileOutcome& o = run.outcome(0);
    EXPECT_EQ(o.kind, c.kind) << o.reason;
    if (c.kind == Outcome::kWritten) {
      EXPECT_EQ(o.size, c.size);
      Bytes b = test::read_file(jobs[0].output);
      Raster r = decode_jpeg(ByteView(b.data(), b.size()), LoadOptions{});
      EXPECT_EQ((Size{r.width, r.height}), c.size);
    } else if (c.kind == Outcome::kNotWritten) {
      EXPECT_EQ(o.reason.rfind("jpeg: cannot encode a picture of ", 0), 0u) << o.reason;
      EXPECT_TRUE(o.error);
    }
  }
}

TEST_F(EngineRun, APacedRunWritesOnlyWhatWasAllowedAndACancelLeavesTheRestUndone) {
  for (int i = 0; i < 6; ++i) add_picture(numbered(i), 64, 48, i);
  RunOptions options;
  options.workers = 3;
  options.paced = true;
  engine::Run run(jobs, exact(32, 24), options);
  run.allow(2);
  while (run.finalized() < 2) run.wait_for_change(run.finalized(), 50ms);
  // Nothing past the allowed two is written, however long the workers have had.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(run.finalized(), 2u);
  run.cancel();
  run.wait();
  EXPECT_EQ(kinds(run), (std::vector<Outcome>{Outcome::kWritten, Outcome::kWritten,
                                               Outcome::kInterrupted, Outcome::kInterrupted,
                                               Outcome::kInterrupted, Outcome::kInterrupted}));
  EXPECT_EQ(test::read_file(jobs[0].output).empty(), false);
  EXPECT_TRUE(written("p1.png"));
  for (int i = 2; i < 6; ++i) EXPECT_FALSE(written(numbered(i))) << i;
}

TEST_F(EngineRun, WorkersRunAheadOfTheCommitsByTwoFilesEachAtMost) {
  for (int i = 0; i < 12; ++i) add_picture(numbered(i), 20, 20, i);
  RunOptions options;
  options.workers = 2;
  options.paced = true;  // nothing is committed: the workers can only run ahead
  engine::Run run(jobs, exact(10, 10), options);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(run.started(), 4u);
  run.allow(3);
  while (run.finalized() < 3) run.wait_for_change(run.finalized(), 50ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(run.started(), 7u);
}

TEST_F(EngineRun, AStopFromOutsideEndsTheRunBetweenFiles) {
  for (int i = 0; i < 4; ++i) add_picture(numbered(i), 20, 20, i);
  std::atomic<int> stop{15};
  RunOptions options;
  options.stop = &stop;
  engine::Run run(jobs, exact(10, 10), options);
  run.wait();
  EXPECT_EQ(run.finalized(), 0u);
  for (const FileJob& j : jobs) EXPECT_FALSE(fs::exists(j.output)) << j.output;
}

TEST_F(EngineRun, FilesShareTheRunsMemoryBudget) {
  for (int i = 0; i < 10; ++i) add_picture(numbered(i), 400, 300, i);
  const uint64_t one = file_memory_estimate(400, 300, 40, 30, OutputFormat::kJpeg);
  struct Case {
    size_t budget;
    Outcome kind;
  } cases[] = {
      {size_t(one) * 2 + 1, Outcome::kWritten},  // two at a time of eight workers
      {size_t(one), Outcome::kWritten},          // one at a time
      {size_t(one) - 1, Outcome::kNotLoaded},    // never
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.workers = 8;
    options.max_memory = c.budget;
    engine::Run run(jobs, exact(40, 30), options);
    run.wait();
    for (size_t i = 0; i < run.size(); ++i) {
      EXPECT_EQ(run.outcome(i).kind, c.kind) << c.budget << ": " << run.outcome(i).reason;
    }
    EXPECT_LE(run.memory_peak(), c.budget);
    if (c.kind == Outcome::kWritten) {
      EXPECT_GE(run.memory_peak(), one);
    }
    if (c.kind == Outcome::kNotLoaded) {
      EXPECT_NE(run.outcome(0).reason.find("more than the run's memory budget"), std::string::npos)
          << run.outcome(0).reason;
    }
  }
}

TEST_F(EngineRun, AnOutputPastThePictureLimitIsRefusedBeforeTheFileIsRead) {
  add_picture("a.png", 200, 100);
  jobs.push_back({src.file("missing.png"), dst.file("missing.png")});
  struct Case {
    SizeRule rule;
    Outcome first, second;
  } cases[] = {
      // A size of its own is refused before anything is read, even a file that is not there.
      {{.mode = SizeMode::kExact, .width = 1001, .height = 1000}, Outcome::kNotStretched,
       Outcome::kNotStretched},
      {{.mode = SizeMode::kPad, .width = 2000, .height = 600}, Outcome::kNotStretched,
       Outcome::kNotStretched},
      // A size that follows the picture is refused once its header is read.
      {{.mode = SizeMode::kPercent, .percent = 1000}, Outcome::kNotStretched, Outcome::kNotLoaded},
      {{.mode = SizeMode::kExact, .width = 1000, .height = 1000}, Outcome::kWritten,
       Outcome::kNotLoaded},
  };
  for (const Case& c : cases) {
    JobSettings settings;
    settings.size = c.rule;
    settings.user.max_pixels = 1000000;
    engine::Run run(jobs, settings, {});
    run.wait();
    EXPECT_EQ(run.outcome(0).kind, c.first) << run.outcome(0).reason;
    EXPECT_EQ(run.outcome(1).kind, c.second) << run.outcome(1).reason;
    if (c.first == Outcome::kNotStretched) {
      EXPECT_NE(run.outcome(0).reason.find("more than the picture limit of 1 megapixels"),
                std::string::npos)
          << run.outcome(0).reason;
    }
  }
}

TEST_F(EngineRun, AFailedWriteEndsTheRunWhenAskedAndOtherwiseNot) {
  add_picture("a.png", 30, 20);
  add_picture("b.png", 30, 20, 2);
  add_picture("c.png", 30, 20, 3);
  fs::create_directory(dst.file("b.png"));  // the output of b cannot be put in place
  for (bool stop_after : {true, false}) {
    SCOPED_TRACE(stop_after);
    fs::remove(dst.file("a.png"));
    fs::remove(dst.file("c.png"));
    RunOptions options;
    options.workers = 3;
    options.stop_after_failed_write = stop_after;
    engine::Run run(jobs, exact(8, 8), options);
    run.wait();
    EXPECT_EQ(run.outcome(0).kind, Outcome::kWritten);
    EXPECT_EQ(run.outcome(1).kind, Outcome::kNotWritten);
    EXPECT_NE(run.outcome(1).reason.find("Unable to create file"), std::string::npos)
        << run.outcome(1).reason;
    EXPECT_EQ(run.outcome(2).kind, stop_after ? Outcome::kInterrupted : Outcome::kWritten);
    EXPECT_EQ(written("c.png"), !stop_after);
  }
}

TEST_F(EngineRun, KeepsTheLastLoadedPictureAndTheLastWrittenOne) {
  add_picture("a.png", 30, 20);
  add_picture("b.png", 31, 21, 2);
  add_picture("c.png", 32, 22, 3);
  add("broken.png", Bytes{'x'});
  struct Case {
    int workers;
    size_t files;   // the first FILES of the list
    Size loaded;    // the picture of the last file that loaded
  } cases[] = {
      {1, 3, {32, 22}},
      {3, 3, {32, 22}},
      // The last file fails: the one before it stays, whichever worker loaded it.
      {1, 4, {32, 22}},
      {2, 4, {32, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.files << " files");
    RunOptions options;
    options.workers = c.workers;
    options.keep_last_loaded = true;
    engine::Run run(std::vector<FileJob>(jobs.begin(), jobs.begin() + long(c.files)), exact(9, 7), options);
    run.wait();
    std::unique_ptr<TGraphic> loaded = run.take_last_loaded();
    ASSERT_TRUE(loaded);
    EXPECT_EQ((Size{loaded->width(), loaded->height()}), c.loaded);
    EXPECT_EQ(loaded->graphic_class(), GraphicClass::kBitmap);  // as the stretch left it
    std::unique_ptr<TGraphic> out = run.take_last_written();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->graphic_class(), GraphicClass::kJpegImage);
    EXPECT_EQ((Size{out->width(), out->height()}), (Size{9, 7}));
  }
}

TEST_F(EngineRun, DescribingWritesNothing) {
  add_picture("a.png", 30, 20);
  add("empty.png", Bytes{});
  add("broken.png", Bytes{'x'});
  RunOptions options;
  options.describe_only = true;
  engine::Run run(jobs, {}, options);
  run.wait();
  EXPECT_EQ(kinds(run), (std::vector<Outcome>{Outcome::kDescribed, Outcome::kDescribed, Outcome::kNotLoaded}));
  EXPECT_EQ(run.outcome(0).size, (Size{30, 20}));
  EXPECT_EQ(run.outcome(0).format, GraphicClass::kPortableNetworkGraphic);
  EXPECT_EQ(run.outcome(1).size, (Size{0, 0}));
  EXPECT_TRUE(fs::is_empty(dst.path()));
}

// With the setting, an icon gives its image nearest the target the size rule knows before the
// file is loaded; without it, or under a percentage (a share of the very image to be chosen), the
// image nearest 32 x 32 as always.
TEST_F(EngineRun, AnIconGivesItsImageNearestTheTargetWhenAsked) {
  std::vector<test::IcoEntry> entries;
  for (int side : {16, 32, 256}) entries.push_back({test::make_png(test::photo_like(side, side))});
  add("i.ico", test::ico_file(entries));
  struct Case {
    const char* what;
    bool nearest;
    SizeRule rule;
    int32_t loaded;
  } cases[] = {
      {"exactly 200 x 200", true, {.mode = SizeMode::kExact, .width = 200, .height = 200}, 256},
      {"fitted in 200 x 200", true, {.mode = SizeMode::kFit, .width = 200, .height = 200}, 256},
      {"exactly 20 x 20", true, {.mode = SizeMode::kExact, .width = 20, .height = 20}, 16},
      {"500 %", true, {.mode = SizeMode::kPercent, .percent = 500}, 32},
      {"the setting off", false, {.mode = SizeMode::kExact, .width = 200, .height = 200}, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobSettings settings;
    settings.size = c.rule;
    settings.user.icon_nearest_target = c.nearest;
    TImage in, out;
    PreparedFile f = prepare_file(jobs[0], settings, in, out);
    EXPECT_EQ(f.outcome.kind, Outcome::kWritten);
    EXPECT_EQ(in.picture().width(), c.loaded);
  }
}

}  // namespace
}  // namespace velmora::engine
