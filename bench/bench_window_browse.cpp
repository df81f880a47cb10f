// SPDX-License-Identifier: GPL-3.0-or-later
// bench_window_browse: the explorer window while a person browses, in one run, on Qt's offscreen
// platform.
//
// 1. Listing a folder of 10,000 files: the time from choosing the folder until the file list
//    holds every file, and the longest the GUI thread went without returning to its event loop
//    meanwhile (a 5 ms timer that records how late it fires), beside list_folder alone (the
//    enumeration, one look at each file and the sort), alternating, 7 rounds; medians. Goals:
//    the list complete within 0.3 s, the GUI thread never busy for more than 50 ms. The Size
//    column is checked on the way.
// 2. Holding the down arrow through 30 photo-like 12-megapixel JPEGs: a key press every 33 ms
//    (a held key's repeat), posted from another thread at its own pace whatever the GUI thread
//    does, from the first photo to the last. Measured: the longest GUI stall, and the time from
//    the last key press until the last photo is painted in the preview, against one plain decode
//    of that photo, alternating, 5 rounds; medians. Goals: stall at most 50 ms, ratio at most 1.2.
//
// Wall time: these figures are what a person waits for. On a machine shared with other builds
// both sides of each ratio are measured in the same rounds, one after the other, and each figure
// is also given in CPU time, which the other builds do not stretch: the GUI thread's longest run
// of work between two returns to its event loop (its CPU time between two ticks of the timer),
// and the CPU time the whole program spent from the last key press until the last photo was
// shown, against the CPU time of the plain decode.
//
// Usage: bench_window_browse [--listing | --hold] [CORPUS_DIR]
//   CORPUS_DIR holds the 30 photos, made there once by bench_corpus (beside this program) and
//   kept for later runs; default build/bench-corpus-browse. --listing or --hold runs one part.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>

#include "bench/bench_util.h"
#include "bench/bench_window_support.h"
#include "explorer/unit1.h"
#include "picture/picture.h"
#include "tests/support/test_support.h"
#include "toolkit/application.h"
#include "toolkit/shell_views.h"

namespace fs = std::filesystem;
using velmora::toolkit::Application;
using velmora::toolkit::TApplication;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFolderFiles = 10000;
constexpr int kListRounds = 7;
constexpr int kPhotos = 30;
constexpr int kPhotoWidth = 4000;
constexpr int kPhotoHeight = 3000;
constexpr int kHoldRounds = 5;
constexpr auto kKeyRepeat = std::chrono::milliseconds(33);
constexpr int kTickMs = 5;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double cpu_ms(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
double thread_cpu_ms() { return cpu_ms(CLOCK_THREAD_CPUTIME_ID); }
double process_cpu_ms() { return cpu_ms(CLOCK_PROCESS_CPUTIME_ID); }

// How late a 5 ms timer fires: the longest stretch the GUI thread spent away from its event
// loop while the probe ran, in wall time and in the thread's CPU time between two ticks.
class StallProbe {
 public:
  StallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }
  void start() {
    worst_ = worst_cpu_ = 0;
    since_.start();
    cpu_ = thread_cpu_ms();
    timer_.start(kTickMs);
  }
  // The longest stretch in wall time; CPU, when given, gets the longest in CPU time.
  double stop(double* cpu = nullptr) {
    tick();
    timer_.stop();
    if (cpu) *cpu = worst_cpu_;
    return worst_;
  }

 private:
  void tick() {
    worst_ = std::max(worst_, double(since_.nsecsElapsed()) / 1e6 - kTickMs);
    since_.restart();
    const double now = thread_cpu_ms();
    worst_cpu_ = std::max(worst_cpu_, now - cpu_);
    cpu_ = now;
  }
  QTimer timer_;
  QElapsedTimer since_;
  double worst_ = 0;
  double worst_cpu_ = 0;
  double cpu_ = 0;
};

// Runs the event loop until DONE holds; false after TIMEOUT_S seconds. It sleeps while there is
// nothing to do, as the program's own loop does, so that the workers have the processors; a
// 2 ms timer wakes it to look at DONE.
template <typename F>
bool run_until(F done, double timeout_s) {
  QTimer wake;
  wake.start(2);
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeout_s * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void run_for(int ms) {
  QElapsedTimer t;
  t.start();
  run_until([&] { return t.elapsed() >= ms; }, 3600);
}

TForm_main* make_window() {
  Application->set_message_box(std::make_unique<velmora::bench::SilentMessageBox>());
  Application->set_progress(std::make_unique<velmora::bench::NoProgress>());
  Application->CreateForm(Form_main);
  Form_main->show();
  run_for(50);
  return Form_main;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_window_browse: %s\n", what.c_str());
  std::exit(1);
}

// ---- 1. listing ----

uintmax_t file_bytes(int i) { return uintmax_t((i * 7919) % 5000); }
std::string file_name(int i) { return "photo " + std::to_string(i) + ".jpg"; }

void listing_figure(TForm_main* w, const fs::path& folder) {
  fs::create_directory(folder);
  for (int i = 0; i < kFolderFiles; ++i)
    velmora::test::write_file((folder / file_name(i)).string(), velmora::test::Bytes(file_bytes(i)));
  velmora::toolkit::TShellListView* list = w->ShellListView1;
  StallProbe probe;
  std::vector<double> window_ms, stall_ms, stall_cpu_ms, plain_ms;
  for (int round = 0; round < kListRounds; ++round) {
    plain_ms.push_back(velmora::bench::ms_of([&] {
      if (velmora::toolkit::list_folder(folder.string(), {.non_folders = true}).size() != size_t(kFolderFiles))
        fail("list_folder missed files");
    }));

    list->set_root(std::string());
    run_for(20);
    probe.start();
    const auto start = Clock::now();
    list->set_root(folder.string());
    if (!run_until([&] { return list->item_count() == kFolderFiles; }, 30)) fail("the list never filled");
    window_ms.push_back(ms_between(start, Clock::now()));
    run_for(100);  // the list's first paint of the new rows counts too
    double cpu = 0;
    stall_ms.push_back(probe.stop(&cpu));
    stall_cpu_ms.push_back(cpu);

    // The Size column: the file's own size, in the words the list uses.
    const int probe_file = 1234;
    QTreeWidgetItem* item = list->find_caption(file_name(probe_file));
    if (!item || item->text(1).toStdString() != velmora::toolkit::size_text(file_bytes(probe_file)))
      fail("the Size column is wrong");
  }
  const double wm = velmora::bench::median(window_ms), pm = velmora::bench::median(plain_ms);
  std::printf("listing %d files: list complete in %.1f ms (median of %d; goal <= 300), "
              "list_folder alone %.1f ms, ratio %.2f; GUI busy at most %.1f ms (median %.1f; goal <= 50), "
              "in CPU time at most %.1f ms (median %.1f)\n",
              kFolderFiles, wm, kListRounds, pm, wm / pm,
              *std::max_element(stall_ms.begin(), stall_ms.end()), velmora::bench::median(stall_ms),
              *std::max_element(stall_cpu_ms.begin(), stall_cpu_ms.end()),
              velmora::bench::median(stall_cpu_ms));
}

// ---- 2. holding the down arrow ----

std::string photo_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "photo%02d.jpg", i);
  return name;
}

// The photos, made once and kept beside a stamp that says they are complete.
void ensure_corpus(const fs::path& dir, const char* self) {
  const fs::path stamp = dir / (".complete-" + std::to_string(kPhotos) + "-" +
                                std::to_string(kPhotoWidth) + "x" + std::to_string(kPhotoHeight));
  if (fs::exists(stamp)) return;
  std::printf("making the corpus: %d photos of %d x %d in %s\n", kPhotos, kPhotoWidth, kPhotoHeight,
              dir.c_str());
  std::fflush(stdout);
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string make = (fs::path(self).parent_path() / "bench_corpus").string();
  if (!velmora::bench::run_process({make, dir.string(), std::to_string(kPhotos),
                                    std::to_string(kPhotoWidth), std::to_string(kPhotoHeight)}))
    fail("bench_corpus failed");
  fs::remove(dir / "ready-800x600.ppm");
  std::ofstream(stamp.string()) << "complete\n";
}

// A few pixels of a picture, enough to tell one photo from another.
std::vector<uint8_t> fingerprint(const velmora::Raster& r) {
  std::vector<uint8_t> f;
  if (r.width != kPhotoWidth || r.height != kPhotoHeight || r.pixels.empty()) return f;
  for (int i = 1; i < 64; ++i) {
    const uint8_t* p = r.row(r.height * i / 64) + size_t(r.width * i / 64) * size_t(r.channels());
    f.insert(f.end(), p, p + 3);
  }
  return f;
}

std::vector<uint8_t> shown_fingerprint(TForm_main* w) {
  const velmora::TGraphic* g = w->Image_view->holder().picture().graphic();
  return g ? fingerprint(g->raster()) : std::vector<uint8_t>();
}

// Records when the preview is first painted showing the photo of a fingerprint.
class ShownProbe final : public QObject {
 public:
  explicit ShownProbe(TForm_main* w) : w_(w) { w->Image_view->installEventFilter(this); }
  // The program's CPU time when the photo was shown.
  double cpu_when() const { return cpu_; }
  void expect(std::vector<uint8_t> f) {
    wanted_ = std::move(f);
    shown_ = false;
  }
  bool shown() const { return shown_; }
  Clock::time_point when() const { return when_; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!shown_ && e->type() == QEvent::Paint && shown_fingerprint(w_) == wanted_) {
      shown_ = true;
      when_ = Clock::now();
      cpu_ = process_cpu_ms();
    }
    return QObject::eventFilter(o, e);
  }

 private:
  TForm_main* w_;
  std::vector<uint8_t> wanted_;
  bool shown_ = false;
  Clock::time_point when_;
  double cpu_ = 0;
};

void hold_figure(TForm_main* w, const fs::path& corpus) {
  velmora::toolkit::TShellListView* list = w->ShellListView1;
  list->set_root(std::string());
  list->set_root(corpus.string());
  if (!run_until([&] { return list->item_count() == kPhotos; }, 30)) fail("the corpus is not listed");
  const std::string last = (corpus / photo_name(kPhotos - 1)).string();
  std::vector<uint8_t> first_print, last_print;
  {
    velmora::TPicture p;
    p.load_from_file((corpus / photo_name(0)).string());
    first_print = fingerprint(p.graphic()->raster());
    p.load_from_file(last);
    last_print = fingerprint(p.graphic()->raster());
  }
  ShownProbe shown(w);
  StallProbe stall;
  std::vector<double> latency_ms, decode_ms, stall_ms, latency_cpu_ms, decode_cpu_ms, stall_cpu_ms;
  for (int round = 0; round < kHoldRounds; ++round) {
    // From the first photo, shown and settled.
    shown.expect(first_print);
    list->setFocus();
    list->setCurrentItem(list->find_caption(photo_name(0)), 0,
                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!run_until([&] { return shown.shown(); }, 30)) fail("the first photo is never shown");
    run_for(100);

    shown.expect(last_print);
    // The events are made here (an input event looks up its device, a Qt object of this thread);
    // the other thread only posts them, on time.
    std::vector<QKeyEvent*> presses;
    for (int k = 0; k < kPhotos - 1; ++k)
      presses.push_back(new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), k > 0));
    auto* release = new QKeyEvent(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    std::atomic<bool> posted{false};
    Clock::time_point last_press;
    double last_press_cpu = 0;
    stall.start();
    std::thread key([&] {
      const auto begin = Clock::now();
      for (size_t k = 0; k < presses.size(); ++k) {
        std::this_thread::sleep_until(begin + int(k) * kKeyRepeat);
        QCoreApplication::postEvent(list, presses[k]);
        last_press = Clock::now();
        last_press_cpu = process_cpu_ms();
      }
      std::this_thread::sleep_for(kKeyRepeat);
      QCoreApplication::postEvent(list, release);
      posted = true;
    });
    const bool ok = run_until([&] { return posted && shown.shown(); }, 120);
    key.join();
    if (!ok) fail("the last photo is never shown");
    run_for(50);
    double cpu = 0;
    stall_ms.push_back(stall.stop(&cpu));
    stall_cpu_ms.push_back(cpu);
    latency_ms.push_back(ms_between(last_press, shown.when()));
    latency_cpu_ms.push_back(shown.cpu_when() - last_press_cpu);

    const double decode_cpu = thread_cpu_ms();
    decode_ms.push_back(velmora::bench::ms_of([&] {
      velmora::TPicture p;
      p.load_from_file(last);
    }));
    decode_cpu_ms.push_back(thread_cpu_ms() - decode_cpu);
  }
  const double lm = velmora::bench::median(latency_ms), dm = velmora::bench::median(decode_ms);
  const double lc = velmora::bench::median(latency_cpu_ms), dc = velmora::bench::median(decode_cpu_ms);
  std::printf("holding the down arrow through %d photos of %dx%d (a press every %d ms), %d rounds:\n"
              "  last photo shown %.1f ms after the last press, one plain decode %.1f ms, ratio %.2f "
              "(goal <= 1.2)\n"
              "  in CPU time: %.1f ms spent until it was shown, plain decode %.1f ms, ratio %.2f\n"
              "  GUI busy at most %.1f ms (median %.1f; goal <= 50), in CPU time at most %.1f ms "
              "(median %.1f)\n",
              kPhotos, kPhotoWidth, kPhotoHeight, int(kKeyRepeat.count()), kHoldRounds, lm, dm,
              lm / dm, lc, dc, lc / dc, *std::max_element(stall_ms.begin(), stall_ms.end()),
              velmora::bench::median(stall_ms),
              *std::max_element(stall_cpu_ms.begin(), stall_cpu_ms.end()),
              velmora::bench::median(stall_cpu_ms));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication app(argc, argv);
  app.SetTitle("Velmora");
  bool listing = true, hold = true;
  fs::path corpus = "build/bench-corpus-browse";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--listing") hold = false;
    else if (a == "--hold") listing = false;
    else corpus = a;
  }
  if (hold) ensure_corpus(corpus, argv[0]);

  TForm_main* w = make_window();
  velmora::test::TempDir dir;
  if (listing) listing_figure(w, dir.path() / "many");
  if (hold) hold_figure(w, corpus);
  Application->DestroyForms();
  return 0;
}
