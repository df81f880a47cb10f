// SPDX-License-Identifier: GPL-3.0-or-later
// bench_window: the explorer window's two figures, in one run.
//
// 1. Preview: selecting a 12-megapixel JPEG file shows it at 100 % (the selection handler, the
//    wait for the preview's worker, then the event processing that paints the visible part of
//    the preview) against a plain decode of the same file, alternating, 11 rounds each; medians
//    and their ratio (the goal: at most 1.2).
// 2. Memory: "Resize and save files" over 2 and over 40 such files at their own size, each run in
//    a child process of its own; the peak resident memory (VmHWM) of each and their ratio (the
//    goal: within 10 %, since the batch holds one source and one stretched picture at a time).
//
// Usage: bench_window            (runs both)
//        bench_window --batch N DIR OUT   (the child of part 2)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "toolkit/application.h"
#include "bench/bench_util.h"
#include "bench/bench_window_support.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"
#include "explorer/unit1.h"
#include "dialog/unit2.h"

namespace fs = std::filesystem;
using velmora::toolkit::Application;
using velmora::toolkit::TApplication;

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kRounds = 11;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

using velmora::bench::median;

long vm_hwm_kb() { return long(velmora::bench::status_bytes("VmHWM") / 1024); }

TForm_main* make_window() {
  Application->set_message_box(std::make_unique<velmora::bench::SilentMessageBox>());
  Application->set_progress(std::make_unique<velmora::bench::NoProgress>());
  Application->CreateForm(Form_main);
  Form_main->show();
  QCoreApplication::processEvents();
  return Form_main;
}

void preview_figure(const std::string& folder) {
  TForm_main* w = make_window();
  w->ShellListView1->set_root(folder);
  w->ShellListView1->wait_until_listed();
  QTreeWidgetItem* item = w->ShellListView1->find_caption("photo.jpg");
  const std::string path = folder + "/photo.jpg";
  std::vector<double> handler, decode;
  for (int round = 0; round < kRounds; ++round) {
    auto t = std::chrono::steady_clock::now();
    w->ShellListView1SelectItem(w->ShellListView1, item, true);
    w->settle_preview();                // decoded and stretched on the preview's worker
    QCoreApplication::processEvents();  // the preview shows: its visible part is painted
    handler.push_back(seconds_since(t));
    if (w->target_width_value() != kWidth || w->Image_view->width() != kWidth) {
      std::fprintf(stderr, "the preview is not at 100 %%\n");
      std::exit(1);
    }

    t = std::chrono::steady_clock::now();
    {
      velmora::TPicture p;
      p.load_from_file(path);
    }
    decode.push_back(seconds_since(t));
  }
  const double h = median(handler), d = median(decode);
  std::printf("preview of a %dx%d JPEG at 100 %%: selection %.1f ms, plain decode %.1f ms, ratio %.3f (goal <= 1.2)\n",
              kWidth, kHeight, h * 1e3, d * 1e3, h / d);
  Application->DestroyForms();
}

int batch_child(int count, const std::string& folder, const std::string& out) {
  Application->set_folder_chooser(std::make_unique<velmora::bench::FixedFolder>(out));
  TForm_main* w = make_window();
  w->ShellListView1->set_root(folder);
  w->ShellListView1->wait_until_listed();
  // Select the first COUNT files without loading each on the way (as a selection event would).
  auto on_select = w->ShellListView1->OnSelectItem;
  w->ShellListView1->OnSelectItem = nullptr;
  for (int i = 0; i < count && i < w->ShellListView1->item_count(); ++i)
    w->ShellListView1->item(i)->setSelected(true);
  w->ShellListView1->OnSelectItem = on_select;
  // The target: the pictures' own size.
  w->resize_dialog_value()->SpinEdit_width->setValue(kWidth);
  w->resize_dialog_value()->SpinEdit_height->setValue(kHeight);
  w->Button_resizeClick(nullptr);
  auto t = std::chrono::steady_clock::now();
  w->MenuItem_saveClick(nullptr);
  double elapsed = seconds_since(t);
  std::printf("%d %ld %.2f\n", count, vm_hwm_kb(), elapsed);
  Application->DestroyForms();
  return 0;
}

struct ChildResult {
  long hwm_kb = -1;
  double seconds = 0;
};

ChildResult run_child(const char* self, int count, const std::string& folder, const std::string& out) {
  const std::string text = velmora::bench::run_self(self, {"--batch", std::to_string(count), folder, out});
  ChildResult result;
  int got = 0;
  std::sscanf(text.c_str(), "%d %ld %lf", &got, &result.hwm_kb, &result.seconds);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication app(argc, argv);
  app.SetTitle("Velmora");
  if (argc == 5 && std::string(argv[1]) == "--batch")
    return batch_child(std::atoi(argv[2]), argv[3], argv[4]);

  velmora::test::TempDir dir;
  const std::string source = dir.file("photo.jpg");
  velmora::test::write_file(source, velmora::test::make_jpeg(velmora::test::photo_like(kWidth, kHeight), 90));
  preview_figure(dir.path().string());

  const fs::path many = dir.path() / "many";
  fs::create_directory(many);
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo%02d.jpg", i);
    fs::copy_file(source, many / name);
  }
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  ChildResult two = run_child(argv[0], 2, many.string(), out.string());
  ChildResult forty = run_child(argv[0], 40, many.string(), out.string());
  std::printf("batch peak memory (VmHWM): 2 files %.1f MiB (%.1f s), 40 files %.1f MiB (%.1f s), ratio %.3f (goal <= 1.10)\n",
              two.hwm_kb / 1024.0, two.seconds, forty.hwm_kb / 1024.0, forty.seconds,
              double(forty.hwm_kb) / double(two.hwm_kb));
  return 0;
}
