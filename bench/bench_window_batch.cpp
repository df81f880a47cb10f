// SPDX-License-Identifier: GPL-3.0-or-later
// bench_window_batch: "Resize and save files" in the explorer window over 24 photo-like
// 12-megapixel JPEG files to 800 x 600, with one worker against one per processor, in one run.
// Each run is a child process of its own (fresh heap, its own peak memory), alternating, three
// rounds each. Printed: the median time of each and their ratio (goal on two cores: at most
// 0.55), the longest time the GUI thread went without returning to its event loop during the
// command (a 5 ms timer that records how late it fires; goal: under 50 ms), and the peak memory
// the command added against one decoded source plus its output per worker (goal: within 1.3).
//
// Usage: bench_window_batch                     (everything)
//        bench_window_batch --child N DIR OUT    (one run with N workers, 0 for one per processor)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "bench/bench_util.h"
#include "bench/bench_window_support.h"
#include "dialog/unit2.h"
#include "explorer/unit1.h"
#include "tests/support/test_support.h"
#include "toolkit/application.h"

namespace fs = std::filesystem;
using velmora::toolkit::Application;
using velmora::toolkit::TApplication;

namespace {

constexpr int kFiles = 24;
constexpr int kRounds = 3;
constexpr double kSourceBytes = 4000.0 * 3000 * 3;
constexpr double kOutputBytes = 800.0 * 600 * 3;
constexpr int kTimerMs = 5;

struct Figures {
  double seconds = 0;
  double busy_ms = 0;   // the longest the GUI thread kept the timer waiting
  double added_mb = 0;  // peak memory above what the process held before the command
  int workers = 0;
};

int child(int workers, const std::string& folder, const std::string& out) {
  Application->set_message_box(std::make_unique<velmora::bench::SilentMessageBox>());
  Application->set_progress(std::make_unique<velmora::bench::NoProgress>());
  Application->set_folder_chooser(std::make_unique<velmora::bench::FixedFolder>(out));
  Application->CreateForm(Form_main);
  TForm_main* w = Form_main;
  w->show();
  QCoreApplication::processEvents();
  w->ShellListView1->set_root(folder);
  w->ShellListView1->wait_until_listed();
  // Select every file without loading each on the way (as a selection event would).
  auto on_select = w->ShellListView1->OnSelectItem;
  w->ShellListView1->OnSelectItem = nullptr;
  for (int i = 0; i < w->ShellListView1->item_count(); ++i) w->ShellListView1->item(i)->setSelected(true);
  w->ShellListView1->OnSelectItem = on_select;
  w->MenuItem_resize_to_800x600Click(nullptr);
  w->batch_workers = workers;

  QElapsedTimer since;
  double worst = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    worst = std::max(worst, double(since.nsecsElapsed()) / 1e6 - kTimerMs);
    since.restart();
  });
  const double before = double(velmora::bench::status_bytes("VmRSS"));
  tick.start(kTimerMs);
  since.start();
  const auto t = std::chrono::steady_clock::now();
  w->MenuItem_saveClick(nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  // The handler itself returns to no event loop after the run: its last stretch counts too.
  worst = std::max(worst, double(since.nsecsElapsed()) / 1e6 - kTimerMs);
  tick.stop();
  const double added = double(velmora::bench::status_bytes("VmHWM")) - before;
  const int used = workers > 0 ? workers : int(std::thread::hardware_concurrency());
  std::printf("%.4f %.2f %.1f %d\n", seconds, worst, added / 1048576.0, std::min(used, kFiles));
  return 0;
}

Figures run_child(const char* self, int workers, const std::string& folder, const std::string& out) {
  const std::string text =
      velmora::bench::run_self(self, {"--child", std::to_string(workers), folder, out});
  Figures f;
  if (std::sscanf(text.c_str(), "%lf %lf %lf %d", &f.seconds, &f.busy_ms, &f.added_mb, &f.workers) != 4) {
    std::fprintf(stderr, "a child run failed: %s\n", text.c_str());
    std::exit(1);
  }
  return f;
}

void print(const char* what, const std::vector<Figures>& runs) {
  std::vector<double> t, busy, mb;
  for (const Figures& f : runs) {
    t.push_back(f.seconds);
    busy.push_back(f.busy_ms);
    mb.push_back(f.added_mb);
  }
  const int workers = runs.front().workers;
  const double budget = workers * (kSourceBytes + kOutputBytes) / 1048576.0;
  std::printf("%-22s %d worker(s): median %.2f s (best %.2f s), GUI busy at most %.1f ms (median %.1f ms), "
              "peak added %.1f MiB = %.2f x %.1f MiB (goal <= 1.3)\n",
              what, workers, velmora::bench::median(t), *std::min_element(t.begin(), t.end()),
              *std::max_element(busy.begin(), busy.end()), velmora::bench::median(busy),
              velmora::bench::median(mb), velmora::bench::median(mb) / budget, budget);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication app(argc, argv);
  app.SetTitle("Velmora");
  if (argc == 5 && std::string(argv[1]) == "--child") return child(std::atoi(argv[2]), argv[3], argv[4]);

  velmora::test::TempDir dir;
  const fs::path corpus = dir.path() / "photos";
  fs::create_directory(corpus);
  const std::string make = (fs::path(argv[0]).parent_path() / "bench_corpus").string();
  const std::string command = make + " " + corpus.string() + " " + std::to_string(kFiles) + " >/dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "bench_corpus failed\n");
    return 1;
  }
  fs::remove(corpus / "ready-800x600.ppm");
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);

  std::vector<Figures> one, all;
  for (int round = 0; round < kRounds; ++round) {
    one.push_back(run_child(argv[0], 1, corpus.string(), out.string()));
    all.push_back(run_child(argv[0], 0, corpus.string(), out.string()));
  }
  std::printf("window batch: %d photo-like 4000x3000 JPEGs to 800x600, %d rounds each\n", kFiles, kRounds);
  print("one worker", one);
  print("one per processor", all);
  std::vector<double> a, b;
  for (const Figures& f : one) a.push_back(f.seconds);
  for (const Figures& f : all) b.push_back(f.seconds);
  std::printf("time ratio (per processor / one): %.3f (goal on two cores <= 0.55)\n",
              velmora::bench::median(b) / velmora::bench::median(a));
  return 0;
}
