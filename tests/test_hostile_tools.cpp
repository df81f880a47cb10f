// SPDX-License-Identifier: GPL-3.0-or-later
// The tools against names that are no regular file and pictures past the limit: velmora-batch
// and velmora-dump refuse them promptly (exit 1), and the batch still writes the other files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/test_batch_cli_run.h"

namespace velmora {
namespace {

// Refusing takes no time; a tool that waited on a pipe would take for ever.
constexpr double kSecondsAllowed = 10;

class HostileTools : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkfifo(dir_.file("f.png").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir_.file("z.bmp").c_str()), 0);
    test::write_file(dir_.file("ok.ppm"), test::make_ppm(test::photo_like(40, 30)));
  }
  test::TempDir dir_;
};

TEST_F(HostileTools, BatchRefusesPipesAndDevicesAndWritesTheRest) {
  const auto start = std::chrono::steady_clock::now();
  test::ToolRun run = test::run_tool({"-j1", "-s", "10x10", "-o", "out", "f.png", "z.bmp", "ok.ppm"},
                                     dir_.path().string());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, kSecondsAllowed);
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("f.png\": not a regular file"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("z.bmp\": not a regular file"), std::string::npos) << run.err;
  EXPECT_EQ(test::names_in(dir_.file("out")), std::vector<std::string>{"ok.jpg"});

  test::ToolRun info = test::run_tool({"--info", "f.png", "ok.ppm"}, dir_.path().string());
  EXPECT_EQ(info.exit_code, 1);
  EXPECT_NE(info.out.find("ok.ppm: 40 x 30 PNM"), std::string::npos) << info.out;
}

TEST_F(HostileTools, DumpRefusesPipesAndDevices) {
  for (const char* name : {"f.png", "z.bmp"}) {
    SCOPED_TRACE(name);
    const std::string command = std::string("'") + VELMORA_DUMP + "' '" + dir_.file(name) +
                                "' '" + dir_.file("out.pam") + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
}

// --max-megapixels lowers (or raises) the picture layer's limit for every file of the run.
TEST_F(HostileTools, BatchTakesTheLimitFromItsOption) {
  // 40 x 30 is 0.0012 megapixels; one megapixel admits it, so the option is checked on a file
  // past it: 1200 x 1000.
  test::write_file(dir_.file("big.ppm"), test::make_ppm(test::photo_like(1200, 1000)));
  test::ToolRun low = test::run_tool({"--max-megapixels", "1", "--info", "big.ppm", "ok.ppm"},
                                     dir_.path().string());
  EXPECT_EQ(low.exit_code, 1);
  EXPECT_NE(low.out.find("big.ppm: error: pnm: picture too large"), std::string::npos) << low.out;
  EXPECT_NE(low.out.find("ok.ppm: 40 x 30 PNM"), std::string::npos);
  test::ToolRun high =
      test::run_tool({"--max-megapixels", "2", "--info", "big.ppm"}, dir_.path().string());
  EXPECT_EQ(high.exit_code, 0) << high.err;
  test::ToolRun bad =
      test::run_tool({"--max-megapixels", "0", "--info", "big.ppm"}, dir_.path().string());
  EXPECT_EQ(bad.exit_code, 2);
}

}  // namespace
}  // namespace velmora
