// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-batch --watch run as a process on a temporary folder, through the kernel's real inotify
// events: the files already there first, files written, moved in or kept open by their writer,
// a failing file reported once, originals moved after their outcome, a restart doing nothing
// twice, a burst of a thousand files, and a stop request in the middle of a burst.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_batch_cli_run.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The value of the string field KEY of a JSON record.
std::string field(const std::string& record, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  size_t at = record.find(start);
  if (at == std::string::npos) return "<none>";
  at += start.size();
  return record.substr(at, record.find('"', at) - at);
}

// The peak resident memory of the process PID, in kilobytes (0 when unknown).
long peak_kilobytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

class Watch : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir.file("in")); }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ToolRun r;
      wait_tool(pid_, &r);
    }
  }

  void start(Args args) {
    if (std::find(args.begin(), args.end(), "--fit") == args.end()) {
      args.insert(args.begin(), {"--fit", "32x32"});
    }
    args.insert(args.begin(), {"--watch", "in", "-o", "out", "--json"});
    // What an earlier watch wrote must not be read as this one's ("watching", its records).
    fs::remove(dir.file("records"));
    fs::remove(dir.file("err"));
    pid_ = start_tool(args, dir.path().string(), dir.file("records"), dir.file("err"));
  }
  // Ends the watch by SIGNAL and waits for it.
  ToolRun stop(int signal = SIGTERM) {
    ::kill(pid_, signal);
    ToolRun r;
    wait_tool(pid_, &r);
    pid_ = -1;
    r.out = text_of(dir.file("records"));
    r.err = text_of(dir.file("err"));
    return r;
  }
  // Waits until the watch has written N records (false after TIMEOUT).
  bool wait_records(size_t n, std::chrono::milliseconds timeout = 60000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (lines_of(dir.file("records")).size() >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Waits until the watch is watching: it says so once its watches are set.
  void wait_watching() {
    const auto end = std::chrono::steady_clock::now() + 60000ms;
    while (text_of(dir.file("err")).find("watching") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "not watching";
      std::this_thread::sleep_for(20ms);
    }
  }
  // Waits until the watch has done its first file, one put there before it started.
  void wait_started() { ASSERT_TRUE(wait_records(1)) << text_of(dir.file("err")); }
  // Each input's statuses, in the order of the records.
  std::map<std::string, std::vector<std::string>> statuses() const {
    std::map<std::string, std::vector<std::string>> by_input;
    for (const std::string& r : lines_of(dir.file("records"))) {
      by_input[field(r, "input")].push_back(field(r, "status"));
    }
    return by_input;
  }
  void put_ppm(const std::string& path, int w = 40, int h = 30) {
    write_file(dir.file(path), make_ppm(photo_like(w, h, 3, uint32_t(path.size()))));
  }

  TempDir dir;
  pid_t pid_ = -1;
};

TEST_F(Watch, TakesTheFilesThereThenEachArrivalOnce) {
  put_ppm("in/first.ppm");
  start({"--settle", "300", "--done", "done", "--failed", "failed"});
  wait_started();
  put_ppm("in/written.ppm");  // closed after writing
  put_ppm("moved.ppm");
  fs::rename(dir.file("moved.ppm"), dir.file("in/moved.ppm"));  // moved in
  write_file(dir.file("in/broken.ppm"), Bytes{'P', '6', '\n', '9'});
  write_file(dir.file("in/notes.txt"), Bytes{'x'});  // no picture: not taken
  {
    // A writer that keeps its file open: taken once it has stayed unchanged for the settle time,
    // whole, not after its first half.
    const Bytes ppm = make_ppm(photo_like(40, 30, 3, 9));
    const int fd = ::open(dir.file("in/open.ppm").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, ppm.data(), ppm.size() / 2), ssize_t(ppm.size() / 2));
    std::this_thread::sleep_for(150ms);
    ASSERT_EQ(::write(fd, ppm.data() + ppm.size() / 2, ppm.size() - ppm.size() / 2),
              ssize_t(ppm.size() - ppm.size() / 2));
    ASSERT_TRUE(wait_records(5));
    ::close(fd);
  }
  // Nothing is taken twice, and the failure is not tried again.
  std::this_thread::sleep_for(800ms);
  const ToolRun r = stop();
  EXPECT_EQ(r.signal, SIGTERM) << r.err;
  const auto by_input = statuses();
  const std::map<std::string, std::vector<std::string>> expected = {
      {"in/first.ppm", {"written"}},   {"in/written.ppm", {"written"}},
      {"in/moved.ppm", {"written"}},   {"in/broken.ppm", {"not-loaded"}},
      {"in/open.ppm", {"written"}},
  };
  EXPECT_EQ(by_input, expected) << r.out;
  int w = 0, h = 0;
  ASSERT_TRUE(jpeg_size(dir.file("out/open.jpg"), &w, &h));
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 24);
  // Each original moved after its outcome; the file of no picture format stays.
  EXPECT_EQ(names_in(dir.file("done")),
            (std::vector<std::string>{"first.ppm", "moved.ppm", "open.ppm", "written.ppm"}));
  EXPECT_EQ(names_in(dir.file("failed")), (std::vector<std::string>{"broken.ppm"}));
  EXPECT_EQ(names_in(dir.file("in")), (std::vector<std::string>{"notes.txt"}));
}

TEST_F(Watch, AStartAgainDoesNothingTwiceAndWatchNewLeavesWhatIsThere) {
  put_ppm("in/a.ppm");
  start({});
  wait_started();
  ToolRun r = stop(SIGINT);
  EXPECT_EQ(r.signal, SIGINT);
  const auto written = fs::last_write_time(dir.file("out/a.jpg"));

  // Started again: the output is there, so the file is skipped.
  put_ppm("in/b.ppm");
  start({});
  ASSERT_TRUE(wait_records(2));
  r = stop();
  EXPECT_EQ(statuses(), (std::map<std::string, std::vector<std::string>>{
                            {"in/a.ppm", {"skipped"}}, {"in/b.ppm", {"written"}}}))
      << r.out;
  EXPECT_EQ(fs::last_write_time(dir.file("out/a.jpg")), written);

  // --watch-new: only what arrives.
  put_ppm("in/c.ppm");
  start({"--watch-new", "--settle", "100"});
  wait_watching();
  put_ppm("in/d.ppm");
  ASSERT_TRUE(wait_records(1));
  std::this_thread::sleep_for(300ms);
  r = stop();
  EXPECT_EQ(statuses(),
            (std::map<std::string, std::vector<std::string>>{{"in/d.ppm", {"written"}}}));
}

TEST_F(Watch, SubfoldersWithRecursiveMirroredAndTheFoldersOfTheRunInsideAreNotWatched) {
  fs::create_directories(dir.file("in/2024"));
  put_ppm("in/2024/a.ppm");
  const pid_t pid = start_tool({"--watch", "in", "-r", "-o", "in/small", "--json", "-s", "8x8",
                                "--done", "in/done"},
                               dir.path().string(), dir.file("records"), dir.file("err"));
  pid_ = pid;
  wait_started();
  fs::create_directories(dir.file("in/2025/may"));
  put_ppm("in/2025/may/b.ppm");
  ASSERT_TRUE(wait_records(2)) << text_of(dir.file("err"));
  std::this_thread::sleep_for(500ms);
  const ToolRun r = stop();
  EXPECT_EQ(statuses(), (std::map<std::string, std::vector<std::string>>{
                            {"in/2024/a.ppm", {"written"}}, {"in/2025/may/b.ppm", {"written"}}}))
      << r.out << r.err;
  EXPECT_TRUE(fs::exists(dir.file("in/small/2025/may/b.jpg")));
  // The originals went into the folder of --done, below the watched one, and came not round.
  EXPECT_TRUE(fs::exists(dir.file("in/done/2025/may/b.ppm")));
  EXPECT_TRUE(fs::exists(dir.file("in/done/2024/a.ppm")));
}

// A thousand files arriving at once are all processed, by the run's workers, in the memory of
// a small run.
TEST_F(Watch, ABurstOfAThousandFiles) {
  start({"-j", "3", "--watch-new"});
  wait_watching();
  constexpr int kFiles = 1000;
  const Bytes ppm = make_ppm(photo_like(64, 48, 3, 5));
  for (int i = 0; i < kFiles; ++i) write_file(dir.file("in/f" + std::to_string(i) + ".ppm"), ppm);
  ASSERT_TRUE(wait_records(kFiles, 180000ms)) << lines_of(dir.file("records")).size();
  const long peak = peak_kilobytes(pid_);
  const ToolRun r = stop();
  EXPECT_EQ(r.signal, SIGTERM);
  const auto by_input = statuses();
  EXPECT_EQ(by_input.size(), size_t(kFiles));
  for (const auto& [input, list] : by_input) {
    EXPECT_EQ(list, std::vector<std::string>{"written"}) << input;
  }
  EXPECT_EQ(names_in(dir.file("out")).size(), size_t(kFiles));
  // Small pictures: a couple of hundred megabytes would mean the burst is held at once.
  EXPECT_LT(peak, 200 * 1024) << "peak resident memory in kB";
}

// A stop request in the middle of a burst: the process ends by its signal, every output is
// complete or absent, and no temporary file remains.
TEST_F(Watch, AStopInTheMiddleOfABurst) {
  start({"-j", "2", "--watch-new", "--fit", "600x600"});
  wait_watching();
  const Bytes ppm = make_ppm(photo_like(1200, 900, 3, 7));
  for (int i = 0; i < 60; ++i) write_file(dir.file("in/p" + std::to_string(i) + ".ppm"), ppm);
  ASSERT_TRUE(wait_records(3));
  const ToolRun r = stop();
  EXPECT_EQ(r.signal, SIGTERM) << r.err;
  const std::vector<std::string> outputs = names_in(dir.file("out"));
  EXPECT_LT(outputs.size(), 60u);
  for (const std::string& name : outputs) {
    EXPECT_FALSE(is_temporary_name(name)) << name;
    const Bytes bytes = read_file(dir.file("out/" + name));
    ASSERT_GE(bytes.size(), 4u) << name;
    // A whole JPEG file ends with its end-of-image marker.
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF) << name;
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9) << name;
  }
  // Every record says written, except perhaps those given up at the stop.
  size_t written = 0;
  for (const auto& [input, list] : statuses()) {
    ASSERT_EQ(list.size(), 1u) << input;
    if (list[0] == "written") ++written;
    else EXPECT_EQ(list[0], "interrupted") << input;
  }
  EXPECT_EQ(written, outputs.size());
}

TEST_F(Watch, UsageErrors) {
  struct Case {
    Args args;
    const char* message;
  };
  const Case cases[] = {
      {{"--watch", "in", "-o", "out", "-s", "8x8", "a.ppm"}, "--watch takes its files"},
      {{"--watch", "in", "-o", "in", "-s", "8x8"}, "the watched folder itself"},
      {{"--watch", "missing", "-o", "out", "-s", "8x8"}, "is no folder"},
      {{"--watch", "in", "-s", "8x8"}, "--out"},
      {{"-s", "8x8", "-o", "out", "--done", "d", "a.ppm"}, "go with --watch"},
      {{"--watch", "in", "-o", "out", "-s", "8x8", "--dry-run"}, "--watch goes with none"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run_tool(c.args, dir.path().string());
    EXPECT_EQ(r.exit_code, 2) << c.message << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace velmora::test
