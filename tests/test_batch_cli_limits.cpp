// SPDX-License-Identifier: GPL-3.0-or-later
// What one run of velmora-batch may take of the machine and what it must still do when the
// machine or the tree says no: outputs held to the picture limit before anything is decoded, one
// memory budget for all the files in progress, as many workers as the system lets start, a stop
// that reaches the load in progress, {n} numbered over a whole list cut by --shard, a tree with a
// folder that cannot be read, and outputs that stay inside the output folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <linux/capability.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "picture/sanitizers.h"
#include "tests/test_batch_cli_run.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Runs the tool as run_tool does, from a child process that first calls PREPARE (a limit set, a
// capability dropped), which the tool then inherits. PREPARE returns false when it could not be
// done; the result's exit_code is then -2.
ToolRun run_tool_prepared(const std::function<bool()>& prepare, const Args& args,
                          const std::string& cwd) {
  const std::string err_path = cwd + "/.prepared-err";
  const pid_t child = ::fork();
  if (child == 0) {
    if (!prepare()) ::_exit(200);
    ToolRun r = run_tool(args, cwd);
    write_file(err_path, Bytes(r.err.begin(), r.err.end()));
    ::_exit(r.exit_code >= 0 ? r.exit_code : 100 + r.signal);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ToolRun r;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 200) {
    r.exit_code = -2;
    return r;
  }
  if (code >= 100) {
    r.signal = code - 100;
  } else {
    r.exit_code = code;
  }
  const Bytes err = read_file(err_path);
  r.err.assign(err.begin(), err.end());
  fs::remove(err_path);
  return r;
}

class BatchLimits : public ::testing::Test {
 protected:
  std::string put_ppm(const std::string& name, int w = 24, int h = 16) {
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    write_file(dir.file(name), make_ppm(photo_like(w, h, 3, uint32_t(name.size()))));
    return name;
  }
  ToolRun run(const Args& args) { return run_tool(args, dir.path().string()); }
  std::vector<std::string> outputs(const std::string& folder = "out") const {
    std::error_code ec;
    if (!fs::exists(dir.file(folder), ec)) return {};
    return names_in(dir.file(folder));
  }

  TempDir dir;
};

TEST_F(BatchLimits, AnOutputPastThePictureLimitFailsAtOnceNamingTheLimitAndItsOption) {
  put_ppm("a.ppm");
  // 3 megapixels: a thousand per cent of it is past 256 once its header is read.
  put_ppm("large.ppm", 1800, 1700);
  const std::string limit = "is more than the picture limit of 256 megapixels (--max-megapixels)";
  struct Case {
    Args args;
    std::string message;
  } cases[] = {
      {{"-s", "35000x35000", "a.ppm"}, "a.ppm: an output of 35000 x 35000 " + limit},
      {{"--pad", "30000x30000", "a.ppm"}, "a.ppm: an output of 30000 x 30000 " + limit},
      {{"--format", "webp", "-s", "16383x16383", "a.ppm"}, "an output of 16383 x 16383 " + limit},
      {{"--format", "avif", "-s", "16001x16000", "a.ppm"}, "an output of 16001 x 16000 " + limit},
      {{"-p", "1000", "large.ppm"}, "large.ppm: an output of 306000000 pixels " + limit},
      {{"--max-megapixels", "1", "-s", "1001x1000", "a.ppm"},
       "picture limit of 1 megapixels (--max-megapixels)"},
      // Within the limit, but past a side the format can store: refused before the load too.
      {{"--format", "webp", "-s", "16384x100", "a.ppm"},
       "webp: cannot encode a picture of 16384 x 100 pixels (each side must be 1 to 16383)"},
  };
  for (const Case& c : cases) {
    Args args{"-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto start = Clock::now();
    ToolRun r = run(args);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << c.args[1];
    EXPECT_EQ(r.exit_code, 1) << c.args[1] << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(outputs(), std::vector<std::string>{}) << c.args[1];
  }
  // The limit raised lets the same output be made.
  ToolRun raised = run({"-o", "out", "--max-megapixels", "2", "-s", "1001x1000", "a.ppm"});
  EXPECT_EQ(raised.exit_code, 0) << raised.err;
}

TEST_F(BatchLimits, FilesShareTheRunsMemoryAndOneThatCouldNeverFitFailsWithItsReason) {
  Args files;
  for (int i = 0; i < 12; ++i) {
    files.push_back(put_ppm("in/p" + std::to_string(i) + ".ppm", 300, 200));
  }
  // Each file needs about 18 MB: eight workers take turns within 40, and every file is written.
  Args shared{"-j", "8", "--max-memory", "40", "-s", "320x240", "-o", "out"};
  shared.insert(shared.end(), files.begin(), files.end());
  ToolRun r = run(shared);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(outputs().size(), files.size());

  ToolRun never = run({"--max-memory", "2", "-s", "320x240", "-o", "small", files[0]});
  EXPECT_EQ(never.exit_code, 1);
  EXPECT_NE(never.err.find(files[0] + ": needs about "), std::string::npos) << never.err;
  EXPECT_NE(never.err.find(" MB, more than the run's memory budget of 2 MB (--max-memory)"),
            std::string::npos)
      << never.err;
  EXPECT_EQ(outputs("small"), std::vector<std::string>{});

  ToolRun bad = run({"--max-memory", "0", "-s", "8x8", "-o", "x", files[0]});
  EXPECT_EQ(bad.exit_code, 2) << bad.err;
}

TEST_F(BatchLimits, WorkersTheSystemWillNotStartAreDoneWithout) {
  if (kBuiltWithSanitizer) GTEST_SKIP() << "no address-space limit holds under a sanitizer";
  Args args{"-j", "256", "-s", "8x8", "-o", "out"};
  for (int i = 0; i < 300; ++i) args.push_back(put_ppm("in/p" + std::to_string(i) + ".ppm", 8, 8));
  // 256 thread stacks do not fit in 1 GB of address space.
  ToolRun r = run_tool_prepared(
      [] {
        const struct rlimit rl{1000000000, 1000000000};
        return ::setrlimit(RLIMIT_AS, &rl) == 0;
      },
      args, dir.path().string());
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(outputs().size(), 300u);
}

TEST_F(BatchLimits, AStopEndsTheLoadInProgress) {
  // Pictures of about 144 megapixels, each taking a second or more to decode, in every format
  // whose decoder answers a stop while it decodes: made from one seed by the tool itself, the
  // TIFFs by vips from the PNG (strips, and tiles).
  put_ppm("seed.ppm", 64, 48);
  struct Made {
    std::string file;
    Args args;
  };
  for (const Made& m : {Made{"slow.jpg", {"-s", "12000x12000", "--progressive"}},
                        Made{"slow.png", {"-s", "12000x12000", "--format", "png", "--compression", "1"}},
                        Made{"slow.webp", {"-s", "10000x10000", "--format", "webp"}}}) {
    Args args = m.args;
    for (const char* a : {"--name", m.file.c_str(), "-o", "gen", "seed.ppm"}) args.push_back(a);
    ToolRun made = run(args);
    ASSERT_EQ(made.exit_code, 0) << m.file << ": " << made.err;
  }
  std::vector<std::string> inputs = {"gen/slow.jpg", "gen/slow.png", "gen/slow.webp"};
  const std::string in = dir.file("gen/slow.png");
  if (std::system("command -v vips >/dev/null") == 0) {
    for (const auto& [name, layout] :
         {std::pair<std::string, std::string>{"strips.tif", "compression=lzw,predictor=horizontal"},
          {"tiles.tif", "compression=deflate,tile,tile-width=256,tile-height=256"}}) {
      const std::string command =
          "vips copy '" + in + "' '" + dir.file("gen/" + name) + "[" + layout + "]'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      inputs.push_back("gen/" + name);
    }
  } else {
    ADD_FAILURE() << "vips (libvips-tools) is needed to make the TIFF cases";
  }
  // --info reads the header alone and ends at once; the runs decode the picture.
  for (const std::string& input : inputs) {
    for (const Args& args : {Args{"-s", "100x100", "-o", "out", input},
                             Args{"-s", "100x100", "--exact", "-o", "out", input}}) {
      const auto start = Clock::now();
      const pid_t pid =
          start_tool(args, dir.path().string(), dir.file("stdout"), dir.file("stderr"));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const auto asked = Clock::now();
      ::kill(pid, SIGTERM);
      ToolRun r;
      wait_tool(pid, &r);
      const auto ended = Clock::now();
      const std::string run_name = input + (args.size() > 5 ? " --exact" : "");
      EXPECT_EQ(r.signal, SIGTERM) << run_name;
      // A second; a build with sanitizers does everything several times slower.
      EXPECT_LT(ended - asked, std::chrono::seconds(kBuiltWithSanitizer ? 4 : 1))
          << run_name << ": ended "
          << std::chrono::duration<double>(ended - start).count() << " s after it started";
    }
  }
  EXPECT_EQ(outputs(), std::vector<std::string>{});
}

TEST_F(BatchLimits, CounterNumbersTheWholeListAcrossShards) {
  std::string list;
  for (int i = 0; i < 20; ++i) list += put_ppm("in/p" + std::to_string(i) + ".ppm") + "\n";
  write_file(dir.file("list.txt"), Bytes(list.begin(), list.end()));
  std::set<std::string> names;
  size_t written = 0;
  for (const char* part : {"1/4", "2/4", "3/4", "4/4"}) {
    ToolRun r = run({"-s", "8x6", "--name", "{n}.jpg", "-o", "out", "--files-from", "list.txt",
                     "--shard", part});
    ASSERT_EQ(r.exit_code, 0) << part << ": " << r.err;
  }
  for (const std::string& name : outputs()) {
    names.insert(name);
    ++written;
  }
  std::set<std::string> expected;
  for (int i = 1; i <= 20; ++i) expected.insert(std::to_string(i) + ".jpg");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(written, 20u);
}

TEST_F(BatchLimits, AFolderThatCannotBeReadIsNamedAndTheRestIsWritten) {
  put_ppm("tree/a.ppm");
  put_ppm("tree/open/b.ppm");
  put_ppm("tree/closed/c.ppm");
  fs::permissions(dir.file("tree/closed"), fs::perms::none);
  // Without the right to read any folder (as a user without root's rights).
  ToolRun r = run_tool_prepared(
      [] {
        if (::geteuid() != 0) return true;
        return ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
               ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
      },
      {"-r", "-s", "8x6", "-o", "out", "tree"}, dir.path().string());
  fs::permissions(dir.file("tree/closed"), fs::perms::owner_all);
  if (r.exit_code == -2) GTEST_SKIP() << "root's rights cannot be dropped";
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("'tree/closed' cannot be read as a folder (Permission denied)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(outputs().size(), 2u);  // a's output and the folder "open"
  EXPECT_EQ(outputs("out/open").size(), 1u);
}

TEST_F(BatchLimits, OutputsStayInsideTheOutputFolder) {
  put_ppm("src/a.ppm");
  put_ppm("src/sub/b.ppm");
  put_ppm("src/sub/deeper/c.ppm");
  put_ppm("src/d.ppm");
  fs::create_directories(dir.file("out"));
  fs::create_directories(dir.file("elsewhere"));
  write_file(dir.file("elsewhere/kept"), {'k'});
  // A folder of the tree and an output's own name, each a link out of the output folder.
  fs::create_directory_symlink("../elsewhere", dir.file("out/sub"));
  // (The JPEG output of a.ppm is named a.jpg.)
  fs::create_symlink("../elsewhere/kept", dir.file("out/a.jpg"));
  ToolRun r = run({"-r", "-s", "8x6", "-o", "out", "src"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string inside = ": outputs are written inside the output folder only";
  EXPECT_NE(r.err.find("src/a.ppm: 'out/a.jpg' is a link" + inside), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("src/sub/b.ppm: 'out/sub' is a link" + inside), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("src/sub/deeper/c.ppm: 'out/sub' is a link" + inside), std::string::npos)
      << r.err;
  // Nothing went through either link, and the rest was written.
  EXPECT_EQ(names_in(dir.file("elsewhere")), std::vector<std::string>{"kept"});
  EXPECT_EQ(read_file(dir.file("elsewhere/kept")), Bytes{'k'});
  EXPECT_TRUE(fs::is_symlink(dir.file("out/a.jpg")));
  EXPECT_EQ(outputs().size(), 3u);  // a.jpg, sub (both links) and d's output
}

}  // namespace
}  // namespace velmora::test
