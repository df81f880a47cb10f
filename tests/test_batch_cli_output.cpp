// SPDX-License-Identifier: GPL-3.0-or-later
// What velmora-batch writes: the same bytes as the window's batch, nothing for a file it cannot
// finish, only complete files when it is interrupted, and a progress line only on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_batch_cli_run.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;

struct Target {
  int32_t width, height;
};

TEST(BatchOutput, SameBytesAsTheWindowsBatch) {
  TempDir dir;
  // Each source with its size under every case below.
  write_file(dir.file("photo.ppm"), make_ppm(photo_like(301, 203, 3, 7)));
  write_file(dir.file("icon.ico"), make_ico({16, 48, 32}));  // loads as its 32 x 32 image
  write_file(dir.file("camera.jpg"), make_jpeg(photo_like(320, 240, 3, 8), 90));
  // Real alpha: the stretch takes the premultiplied path.
  write_file(dir.file("alpha.png"), make_png(photo_like(90, 70, 4, 9)));
  const std::vector<std::string> files{"photo.ppm", "icon.ico", "camera.jpg", "alpha.png"};
  struct Case {
    Args options;
    int quality;
    std::map<std::string, Target> targets;
  } cases[] = {
      {{"-s", "160x120"},
       75,
       {{"photo.ppm", {160, 120}}, {"icon.ico", {160, 120}}, {"camera.jpg", {160, 120}},
        {"alpha.png", {160, 120}}}},
      {{"-s", "160x120", "-q", "90"},
       90,
       {{"photo.ppm", {160, 120}}, {"icon.ico", {160, 120}}, {"camera.jpg", {160, 120}},
        {"alpha.png", {160, 120}}}},
      {{"-p", "37"},
       75,
       {{"photo.ppm", {111, 75}}, {"icon.ico", {11, 11}}, {"camera.jpg", {118, 88}},
        {"alpha.png", {33, 25}}}},
      {{"-p", "100"},
       75,
       {{"photo.ppm", {301, 203}}, {"icon.ico", {32, 32}}, {"camera.jpg", {320, 240}},
        {"alpha.png", {90, 70}}}},
      {{"--fit", "100x100"},
       75,
       {{"photo.ppm", {100, 67}}, {"icon.ico", {100, 100}}, {"camera.jpg", {100, 75}},
        {"alpha.png", {100, 78}}}},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = "out" + std::to_string(k), ref = dir.file("ref" + std::to_string(k));
    ++k;
    fs::create_directory(ref);
    Args args = c.options;
    // The window decodes at full size.
    args.insert(args.end(), {"--exact", "-j", "2", "-o", out});
    args.insert(args.end(), files.begin(), files.end());
    ToolRun r = run_tool(args, dir.path().string());
    ASSERT_EQ(r.exit_code, 0) << out << r.err;
    for (const std::string& name : files) {
      const Target& t = c.targets.at(name);
      window_batch_write(dir.file(name), ref + "/" + name, t.width, t.height, c.quality);
      // Each under its name with the JPEG's extension where its own names another format.
      const std::string written = name == "camera.jpg" ? name : name.substr(0, name.rfind('.')) + ".jpg";
      EXPECT_EQ(read_file(dir.file(out + "/" + written)), read_file(ref + "/" + name))
          << out << "/" << written;
    }
  }
}

TEST(BatchOutput, AFileThatCannotBeStretchedOrEncodedWritesNothing) {
  TempDir dir;
  write_file(dir.file("a.ppm"), make_ppm(photo_like(30, 20)));
  fs::create_directory(dir.file("out"));
  const Bytes old{'o', 'l', 'd'};
  struct Case {
    const char* size;
    const char* message;
  } cases[] = {
      // Sides the encoder refuses fail before the stretch, with the encoder's words.
      {"0x10", "velmora-batch: a.ppm: jpeg: cannot encode a picture of 0 x 10 pixels"},
      {"1000000x10", "velmora-batch: a.ppm: jpeg: cannot encode a picture of 1000000 x 10"},
      // 12 GB: past the picture limit, which holds for outputs too, refused before the load.
      {"65500x65500",
       "velmora-batch: a.ppm: an output of 65500 x 65500 is more than the picture limit of 256 "
       "megapixels (--max-megapixels)\n"},
  };
  for (const Case& c : cases) {
    write_file(dir.file("out/a.jpg"), old);
    ToolRun r = run_tool({"-s", c.size, "-o", "out", "a.ppm"}, dir.path().string());
    EXPECT_EQ(r.exit_code, 1) << c.size;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.size << ": " << r.err;
    EXPECT_EQ(names_in(dir.file("out")), std::vector<std::string>{"a.jpg"}) << c.size;
    EXPECT_EQ(read_file(dir.file("out/a.jpg")), old) << c.size;
  }
}

// A run over many files, stopped by SIGNAL once its first output is there.
class InterruptedRun : public ::testing::Test {
 protected:
  static constexpr int kFiles = 80;

  void SetUp() override {
    // One source under many names (hard links), so the corpus costs the space of one file.
    write_file(dir.file("source.ppm"), make_ppm(photo_like(1200, 900, 3, 5)));
    fs::create_directory(dir.file("in"));
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "in/p" + std::to_string(i) + ".ppm";
      fs::create_hard_link(dir.file("source.ppm"), dir.file(name));
      files.push_back(name);
    }
    window_batch_write(dir.file("source.ppm"), dir.file("reference.jpg"), 320, 240);
    reference = read_file(dir.file("reference.jpg"));
  }

  // Starts the run (with EXTRA options), sends SIGNAL once an output exists, and returns how
  // the run ended.
  ToolRun interrupt_with(int signal, const Args& extra = {}) {
    Args args{"-j", "2", "-s", "320x240", "-o", "out"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), files.begin(), files.end());
    pid_t pid = start_tool(args, dir.path().string(), dir.file("stdout"), dir.file("stderr"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && outputs().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, signal);
    ToolRun run;
    wait_tool(pid, &run);
    Bytes err = read_file(dir.file("stderr"));
    run.err.assign(err.begin(), err.end());
    Bytes out = read_file(dir.file("stdout"));
    run.out.assign(out.begin(), out.end());
    return run;
  }

  // The finished outputs, without the writer's temporary files.
  std::vector<std::string> outputs() const {
    std::vector<std::string> done;
    std::error_code ec;
    if (!fs::exists(dir.file("out"), ec)) return done;
    for (const std::string& name : names_in(dir.file("out"))) {
      if (!is_temporary_name(name)) done.push_back(name);
    }
    return done;
  }

  bool exists_in_out(const std::string& name) const { return fs::exists(dir.file("out/" + name)); }

  TempDir dir;
  std::vector<std::string> files;
  Bytes reference;
};

TEST_F(InterruptedRun, CtrlCOrKillLetsTheWritesFinishAndLeavesNoTemporary) {
  for (int signal : {SIGTERM, SIGINT}) {
    fs::remove_all(dir.file("out"));
    ToolRun r = interrupt_with(signal);
    EXPECT_EQ(r.signal, signal) << "exit code " << r.exit_code << "\n" << r.err;
    EXPECT_NE(r.err.find("velmora-batch: interrupted; "), std::string::npos) << r.err;
    std::vector<std::string> all = names_in(dir.file("out"));
    std::vector<std::string> done = outputs();
    EXPECT_EQ(all, done) << "a temporary file was left after signal " << signal;
    EXPECT_GE(done.size(), 1u);
    EXPECT_LT(done.size(), size_t(kFiles)) << "the run ended before the signal";
    for (const std::string& name : done) {
      EXPECT_EQ(read_file(dir.file("out/" + name)), reference) << name;
    }
  }
}

TEST_F(InterruptedRun, JsonTellsWhichFilesWereWrittenAndWhichWereNot) {
  ToolRun r = interrupt_with(SIGTERM, {"--json"});
  EXPECT_EQ(r.signal, SIGTERM) << r.err;
  // One record per file in their order: the files written, then the rest, interrupted.
  std::vector<std::string> done = outputs();
  size_t line_start = 0;
  for (int i = 0; i < kFiles; ++i) {
    const size_t end = r.out.find('\n', line_start);
    ASSERT_NE(end, std::string::npos) << "no record of file " << i << " in\n" << r.out;
    const std::string record = r.out.substr(line_start, end - line_start);
    line_start = end + 1;
    EXPECT_EQ(record.find("{\"input\":\"" + files[size_t(i)] + "\""), 0u) << record;
    const bool written = size_t(i) < done.size();
    EXPECT_NE(record.find(written ? "\"status\":\"written\"" : "\"status\":\"interrupted\""),
              std::string::npos)
        << record;
  }
  EXPECT_EQ(line_start, r.out.size()) << "more than one record per file";
  // The outputs written are the first files of the list.
  for (size_t i = 0; i < done.size(); ++i) {
    EXPECT_TRUE(exists_in_out("p" + std::to_string(i) + ".jpg")) << i;
  }
}

TEST_F(InterruptedRun, SigkillLeavesEveryVisibleOutputComplete) {
  ToolRun r = interrupt_with(SIGKILL);
  EXPECT_EQ(r.signal, SIGKILL);
  std::vector<std::string> done = outputs();
  EXPECT_GE(done.size(), 1u);
  // A temporary file may remain after SIGKILL; every name that is not one holds a whole file.
  for (const std::string& name : done) {
    EXPECT_EQ(read_file(dir.file("out/" + name)), reference) << name;
  }
}

// The run's standard error on a pseudo-terminal.
std::string stderr_on_a_terminal(const Args& args, const std::string& cwd) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return "no pty";
  const std::string slave = ::ptsname(master);
  pid_t pid = start_tool(args, cwd, cwd + "/stdout", slave);
  std::string text;
  ToolRun run;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[4096];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        text.append(buf, size_t(n));
        continue;
      }
    }
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // Whatever is still buffered.
      pollfd q{master, POLLIN, 0};
      while (::poll(&q, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
      }
      break;
    }
  }
  ::close(master);
  return text;
}

TEST(BatchOutput, ProgressLineOnlyOnATerminalAndNotWithQuiet) {
  TempDir dir;
  Args files;
  for (int i = 0; i < 6; ++i) {
    std::string name = "p" + std::to_string(i) + ".ppm";
    write_file(dir.file(name), make_ppm(photo_like(400, 300, 3, uint32_t(i))));
    files.push_back(name);
  }
  Args args{"-j", "1", "-s", "40x30", "-o", "out"};
  args.insert(args.end(), files.begin(), files.end());
  std::string shown = stderr_on_a_terminal(args, dir.path().string());
  EXPECT_NE(shown.find("\r"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/6  "), std::string::npos) << shown;
  EXPECT_NE(shown.find("files/s"), std::string::npos) << shown;
  // The line is wiped at the end, so the shell's prompt starts on a clean line.
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << shown;

  args.insert(args.begin(), "--quiet");
  EXPECT_EQ(stderr_on_a_terminal(args, dir.path().string()), "");
  // Not a terminal: nothing (run_tool sends standard error to a file).
  args.erase(args.begin());
  EXPECT_EQ(run_tool(args, dir.path().string()).err, "");
}

}  // namespace
}  // namespace velmora::test
