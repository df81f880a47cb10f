// SPDX-License-Identifier: GPL-3.0-or-later
// The component layer: the application object's guarantees (form creation, main window, closing,
// the default error box), window placement, the splitter's drag rule, the whole-number field,
// folder listing on a worker, the file list's columns and selection events, the worker threads and
// the newest request's result, and the preview's transparency.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QCursor>
#include <QToolTip>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QProgressDialog>
#include <QThread>

#include "toolkit/application.h"
#include "toolkit/background_work.h"
#include "toolkit/latest_request.h"
#include "toolkit/controls.h"
#include "picture/errors.h"
#include "toolkit/image_view.h"
#include "toolkit/qt_image.h"
#include "toolkit/resources.h"
#include "toolkit/seams.h"
#include "toolkit/shell_views.h"
#include "toolkit/splitter.h"
#include "tests/support/test_support.h"
#include "tests/test_toolkit_support.h"

namespace velmora {
namespace {

using toolkit::Application;
using toolkit::MessageResult;
using toolkit::TForm;

TEST(ErrorBox, TextEndsTheMessageWithOneFullStop) {
  struct Case {
    const char* message;
    const char* text;
  } cases[] = {
      {"Arithmetic overflow",
       "Arithmetic overflow.\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill "
       "the program."},
      {"Error while saving bitmap.",
       "Error while saving bitmap.\n\nPress OK to ignore and risk data corruption.\nPress Cancel "
       "to kill the program."},
      {"", ".\n\nPress OK to ignore and risk data corruption.\nPress Cancel to kill the program."},
  };
  for (const Case& c : cases) EXPECT_EQ(toolkit::default_error_text(c.message), c.text) << c.message;
}

// A control whose event handler throws, as any handler of the program may.
class Throwing final : public QWidget {
 public:
  int presses = 0;

 protected:
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QWidget::event(e);
    ++presses;
    throw EIntOverflow();
  }
};

void press(QWidget* w) {
  QEvent e(QEvent::User);
  QCoreApplication::sendEvent(w, &e);
}

TEST(ErrorBox, ExceptionLeavingAHandlerIsShownAndOkGoesOn) {
  std::vector<test::ShownMessage> log;
  Application->set_message_box(std::make_unique<test::RecordingMessageBox>(&log));
  Throwing w;
  press(&w);
  press(&w);  // the program went on: the next event is delivered as usual
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(w.presses, 2);
  EXPECT_EQ(log[0].caption, "Velmora");
  EXPECT_EQ(log[0].text, toolkit::default_error_text("Arithmetic overflow"));
  EXPECT_EQ(log[0].icon, toolkit::MessageIcon::kError);
  EXPECT_EQ(log[0].buttons, toolkit::MessageButtons::kOkCancel);

  // Handlers called from signals (menu items, buttons) report the same way.
  toolkit::TMenuItem item("x", nullptr);
  item.OnClick = [](QObject*) { throw EWriteError("Error while saving bitmap."); };
  item.trigger();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].text, toolkit::default_error_text("Error while saving bitmap."));
}

TEST(ErrorBoxDeathTest, CancelEndsTheProgramAtOnce) {
  EXPECT_EXIT(
      {
        std::vector<test::ShownMessage> log;
        auto box = std::make_unique<test::RecordingMessageBox>(&log);
        box->answers.push_back(MessageResult::kCancel);
        Application->set_message_box(std::move(box));
        Throwing w;
        press(&w);
        std::exit(0);  // not reached
      },
      ::testing::ExitedWithCode(EXIT_FAILURE), "");
}

// Windows that record what form creation guarantees.
struct Probe {
  static inline bool reference_set_in_create = false;
  static inline bool fail_create = false;
};

class InnerForm final : public TForm {
 public:
  InnerForm() {
    OnCreate = [this](QObject*) { created_inside = true; };
  }
  bool created_inside = false;
};

class OuterForm final : public TForm {
 public:
  static inline OuterForm* reference = nullptr;
  InnerForm* inner = nullptr;
  OuterForm() {
    OnCreate = [this](QObject*) {
      Probe::reference_set_in_create = reference == this;
      Application->CreateForm(inner);
      if (Probe::fail_create) throw EInvalidGraphic("no form data");
    };
  }
};

TEST(FormCreation, ReferenceFirstMainWindowOutermostFailureResets) {
  Application->DestroyForms();
  Probe::fail_create = false;
  Application->CreateForm(OuterForm::reference);
  ASSERT_NE(OuterForm::reference, nullptr);
  EXPECT_TRUE(Probe::reference_set_in_create);
  ASSERT_NE(OuterForm::reference->inner, nullptr);
  EXPECT_TRUE(OuterForm::reference->inner->created_inside);
  // The inner window finished first, yet the outer one is the main window.
  EXPECT_EQ(Application->MainForm(), OuterForm::reference);

  // Later windows never become the main window.
  InnerForm* later = nullptr;
  Application->CreateForm(later);
  EXPECT_EQ(Application->MainForm(), OuterForm::reference);

  // A failing OnCreate resets the reference and the error travels on; no main window is made.
  Application->DestroyForms();
  Probe::fail_create = true;
  OuterForm::reference = nullptr;
  EXPECT_THROW(Application->CreateForm(OuterForm::reference), EInvalidGraphic);
  EXPECT_EQ(OuterForm::reference, nullptr);
  EXPECT_EQ(Application->MainForm(), nullptr);
  Probe::fail_create = false;
  // The next creation starts afresh and becomes the main window.
  Application->CreateForm(OuterForm::reference);
  EXPECT_EQ(Application->MainForm(), OuterForm::reference);
  Application->DestroyForms();
}

TEST(FormClosing, MainWindowEndsTheProgramOthersHide) {
  Application->DestroyForms();
  Application->CreateForm(OuterForm::reference);
  OuterForm* main = OuterForm::reference;
  main->show();
  main->inner->show();
  test::process_events();
  main->inner->close();
  EXPECT_TRUE(main->inner->isHidden());
  EXPECT_FALSE(Application->Terminated());
  main->inner->show();  // kept with its state for the next showing
  EXPECT_TRUE(main->inner->isVisible());
  main->close();
  EXPECT_TRUE(Application->Terminated());
  Application->DestroyForms();
}

TEST(WindowTitles, TheProgramsTitleIsNotAppendedToACaption) {
  // Qt appends its application display name, when one is set, to every window's title; an unset
  // one reads as the application name, which is also the window class the desktop entry names.
  EXPECT_EQ(Application->Title(), "Velmora");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
  EXPECT_EQ(QCoreApplication::applicationName(), "velmora");
}

TEST(Hints, ShownWhileAnotherWindowIsActive) {
  Application->DestroyForms();
  TForm* with_hint = nullptr;
  TForm* active = nullptr;
  Application->CreateForm(with_hint);
  Application->CreateForm(active);
  auto* control = new QLabel("x", with_hint->client());
  control->setGeometry(10, 10, 50, 20);
  control->setToolTip("Size of picture width=2 height=2");
  with_hint->set_designed_position({0, 0});
  with_hint->resize(200, 100);
  active->set_designed_position({400, 0});
  active->resize(200, 100);
  with_hint->show();
  active->show();
  QApplication::setActiveWindow(active);
  test::process_events();
  ASSERT_FALSE(with_hint->isActiveWindow());
  QToolTip::hideText();
  // The pointer comes to rest on the control, as the window system reports it.
  QCursor::setPos(control->mapToGlobal(QPoint(5, 5)));
  QElapsedTimer waited;
  waited.start();
  while (!QToolTip::isVisible() && waited.elapsed() < 3000) test::process_events(20);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "Size of picture width=2 height=2");
  QToolTip::hideText();
  Application->DestroyForms();
}

TEST(Placement, DesignedPositionMovedJustEnoughOntoTheScreen) {
  struct Case {
    QPoint designed;
    QSize size;
    QRect screen;
    QPoint expected;
  } cases[] = {
      {{1040, 2}, {869, 555}, {0, 0, 1920, 1080}, {1040, 2}},
      {{1664, 591}, {242, 425}, {0, 0, 1920, 1080}, {1664, 591}},
      {{1664, 591}, {242, 425}, {0, 0, 1280, 800}, {1038, 375}},
      {{1664, 591}, {242, 425}, {0, 0, 1280, 1024}, {1038, 591}},
      {{1040, 2}, {869, 555}, {0, 0, 800, 600}, {0, 2}},  // wider than the screen: left edge
      {{-50, -10}, {100, 100}, {0, 30, 800, 570}, {0, 30}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolkit::place_on_screen(c.designed, c.size, c.screen), c.expected)
        << c.designed.x() << "," << c.designed.y() << " on " << c.screen.width();
}

TEST(Splitter, DragSizeRule) {
  struct Case {
    int32_t width, shift, free_space, expected;
  } cases[] = {
      {306, 5, 10, 311},   // grows with the pointer
      {306, 25, 10, 316},  // at most the free space to the right
      {306, -20, 10, 286},
      {60, -20, 10, 40},   // 40 stays 40 (the arrangement raises it to 50)
      {60, -31, 10, 1},    // 29: below the minimum snaps to 1
      {60, -100, 10, 1},   // never below 1
      {50, 0, 0, 50},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolkit::splitter_drag_size(c.width, c.shift, c.free_space), c.expected)
        << c.width << " " << c.shift;
  EXPECT_THROW(toolkit::splitter_drag_size(INT32_MAX, 1, 10), EIntOverflow);
}

TEST(SpinEdit, TypedTextLimitedOrLastValid) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"2000000", 1000000}, {"99999999999999999999", 1000000}, {"-5", 0}, {"0", 0},
      {"123", 123},         {" 42 ", 42},                      {"", 640},  {"abc", 640},
      {"12a", 640},         {"+7", 7},                         {"-", 640},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolkit::TSpinEdit::interpret(c.text, 0, 1000000, 640), c.expected) << c.text;

  // The field itself: typed text is read when the value is asked for, and the text then shows it.
  toolkit::TSpinEdit field;
  field.setRange(0, 1000);
  field.setValue(100);
  field.lineEdit()->setText("5000");
  EXPECT_EQ(field.Value(), 1000);
  EXPECT_EQ(field.text(), "1000");
  field.lineEdit()->setText("x");
  EXPECT_EQ(field.Value(), 1000);
  field.lineEdit()->clear();
  EXPECT_EQ(field.Value(), 1000);
  field.lineEdit()->setText("0");
  EXPECT_EQ(field.Value(), 0);
}

TEST(Listing, HiddenFoldersFilesSizesAndUnreadableFolders) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  std::filesystem::create_directory(dir.file(".hidden_sub"));
  test::write_file(dir.file("b.png"), test::Bytes(1023));
  test::write_file(dir.file("a.jpg"), test::Bytes(2048));
  test::write_file(dir.file(".dot"), test::Bytes(1));
  const std::string latin1 = "caf\xE9.png";  // not valid UTF-8
  test::write_file(dir.file(latin1), test::Bytes(3));

  auto names = [](const std::vector<toolkit::FolderEntry>& entries) {
    std::vector<std::string> n;
    for (const auto& e : entries) n.push_back(e.name);
    return n;
  };
  const std::string p = dir.path().string();
  EXPECT_EQ(names(toolkit::list_folder(p, {.non_folders = true})),
            (std::vector<std::string>{"a.jpg", "b.png", latin1}));
  EXPECT_EQ(names(toolkit::list_folder(p, {.non_folders = true, .hidden = true})),
            (std::vector<std::string>{".dot", "a.jpg", "b.png", latin1}));
  EXPECT_EQ(names(toolkit::list_folder(p, {.folders = true})), (std::vector<std::string>{"sub"}));
  EXPECT_EQ(names(toolkit::list_folder(p, {.folders = true, .hidden = true})),
            (std::vector<std::string>{".hidden_sub", "sub"}));
  EXPECT_EQ(toolkit::list_folder(p, {.non_folders = true})[0].size, 2048u);
  EXPECT_TRUE(toolkit::list_folder(dir.file("missing"), {.folders = true, .non_folders = true}).empty());
  EXPECT_TRUE(toolkit::list_folder(dir.file("a.jpg"), {.folders = true, .non_folders = true}).empty());

  struct SizeCase {
    uintmax_t size;
    const char* text;
  } sizes[] = {{0, "0 bytes"},       {1023, "1023 bytes"}, {1024, "1 kB"},
               {1048575, "1023 kB"}, {1048576, "1 MB"},    {5u * 1048576 + 1, "5 MB"}};
  for (const SizeCase& c : sizes) EXPECT_EQ(toolkit::size_text(c.size), c.text);
  EXPECT_EQ(toolkit::type_text("archive.tar.png"), ".png");
  EXPECT_EQ(toolkit::type_text("README"), "");
  EXPECT_EQ(toolkit::child_path("/", "tmp"), "/tmp");
  EXPECT_EQ(toolkit::child_path("/tmp", "x"), "/tmp/x");
}

TEST(ShellListView, ColumnsFollowTheWidthAndSelectionEventsPerItem) {
  test::TempDir dir;
  for (const char* n : {"a.png", "b.png", "c.png"}) test::write_file(dir.file(n), test::Bytes(10));
  toolkit::TShellListView list;
  list.show();
  // 70 %, 15 % and 15 % at every width, down to lists narrower than Qt's minimum section size
  // would allow.
  for (int width : {251, 400, 151, 40, 251}) {
    list.resize(width, 300);
    test::process_events(20);
    EXPECT_EQ(list.columnWidth(0), width * 70 / 100) << width;
    EXPECT_EQ(list.columnWidth(1), width * 15 / 100) << width;
    EXPECT_EQ(list.columnWidth(2), width * 15 / 100) << width;
  }

  std::vector<std::pair<std::string, bool>> events;
  list.OnSelectItem = [&](QObject*, QTreeWidgetItem* item, bool selected) {
    events.emplace_back(toolkit::TShellListView::caption_of(item), selected);
  };
  list.set_root(dir.path().string());
  list.wait_until_listed();
  ASSERT_EQ(list.item_count(), 3);
  EXPECT_EQ(list.item(0)->text(1), "10 bytes");
  EXPECT_EQ(list.item(0)->text(2), ".png");
  list.item(1)->setSelected(true);
  list.item(2)->setSelected(true);  // several at once
  list.setCurrentItem(list.item(0), 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(events, (std::vector<std::pair<std::string, bool>>{
                        {"b.png", true}, {"c.png", true}, {"b.png", false}, {"c.png", false},
                        {"a.png", true}}));
  // The same root again changes nothing, selection included.
  list.set_root(dir.path().string());
  EXPECT_TRUE(list.item(0)->isSelected());
}

// The file list lists on a worker: choosing a folder returns at once with the list empty, and
// when another folder is chosen before the first is listed, only the last one's files arrive.
TEST(ShellListView, ListsOnAWorkerAndTheLastFolderChosenWins) {
  test::TempDir first, last;
  test::write_file(first.file("old.png"), test::Bytes(1));
  for (const char* n : {"b.png", "a.png"}) test::write_file(last.file(n), test::Bytes(2));
  toolkit::TShellListView list;
  list.show();
  int fills = 0;
  QObject::connect(&list, &toolkit::TShellListView::listed, [&] { ++fills; });
  bool first_done = false, last_done = false;

  list.set_root(first.path().string());
  EXPECT_TRUE(list.listing());
  EXPECT_EQ(list.item_count(), 0);
  list.after_listing([&] { first_done = true; });
  list.set_root(last.path().string());
  list.after_listing([&] { last_done = true; });
  list.wait_until_listed();
  test::process_events(30);
  ASSERT_EQ(list.item_count(), 2);
  EXPECT_EQ(toolkit::TShellListView::caption_of(list.item(0)), "a.png");
  EXPECT_EQ(fills, 1);
  EXPECT_FALSE(first_done);
  EXPECT_TRUE(last_done);

  // With nothing under way it runs at once; an empty root lists nothing.
  bool now = false;
  list.after_listing([&] { now = true; });
  EXPECT_TRUE(now);
  list.set_root(std::string());
  EXPECT_FALSE(list.listing());
  EXPECT_EQ(list.item_count(), 0);
}

// The worker threads: tasks run in the order handed over, a replacement drops what still waits
// and, when asked, tells the running task to stop; after close nothing runs.
TEST(BackgroundWork, ReplacingDropsWhatWaitsAndStopsWhatRuns) {
  toolkit::BackgroundWork work(1);
  std::mutex m;
  std::vector<int> ran;
  auto record = [&](int i) {
    return [&, i](const std::atomic<bool>&) {
      std::lock_guard<std::mutex> l(m);
      ran.push_back(i);
    };
  };
  std::atomic<bool> running{false}, saw_stop{false};
  for (bool stop_running : {true, false}) {
    SCOPED_TRACE(stop_running);
    ran.clear();
    running = saw_stop = false;
    std::atomic<bool> release{false};
    work.post([&](const std::atomic<bool>& stop) {
      running = true;
      while (!stop && !release) std::this_thread::yield();
      saw_stop = bool(stop);
    });
    work.post(record(1));  // still waiting when replaced
    while (!running) std::this_thread::yield();
    work.replace({record(2), record(3)}, stop_running);
    release = true;
    work.wait_idle();
    EXPECT_TRUE(work.idle());
    EXPECT_EQ(saw_stop, stop_running);
    EXPECT_EQ(ran, (std::vector<int>{2, 3}));
  }
  work.close();
  work.post(record(4));
  work.wait_idle();
  EXPECT_EQ(ran, (std::vector<int>{2, 3}));
}

// Only the newest request's result reaches the GUI thread: an older one still running is told
// to stop, a cancelled one delivers nothing, and the event loop delivers as settle() does.
TEST(LatestRequest, OnlyTheNewestResultIsDelivered) {
  std::vector<int> delivered;
  toolkit::LatestRequest<int> latest([&](int& r) { delivered.push_back(r); });
  std::atomic<bool> running{false}, stopped{false};
  latest.request([&](const std::atomic<bool>& stop) {
    running = true;
    while (!stop) std::this_thread::yield();
    stopped = true;
    return 1;
  });
  while (!running) std::this_thread::yield();
  latest.request([](const std::atomic<bool>&) { return 2; });
  EXPECT_TRUE(latest.pending());
  latest.settle();
  EXPECT_FALSE(latest.pending());
  EXPECT_TRUE(stopped);
  EXPECT_EQ(delivered, (std::vector<int>{2}));

  latest.request([](const std::atomic<bool>&) { return 3; });
  QElapsedTimer t;
  t.start();
  while (latest.pending() && t.elapsed() < 5000) test::process_events(10);
  EXPECT_EQ(delivered, (std::vector<int>{2, 3}));

  latest.request([](const std::atomic<bool>&) { return 4; });
  latest.cancel();
  latest.settle();
  test::process_events(30);
  EXPECT_EQ(delivered, (std::vector<int>{2, 3}));

  // A result made before a newer request came, its delivery already on its way, is dropped.
  std::atomic<bool> made{false}, release{false};
  latest.request([&](const std::atomic<bool>&) {
    made = true;
    return 5;
  });
  while (!made) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // stored and posted
  latest.request([&](const std::atomic<bool>&) {
    while (!release) std::this_thread::yield();
    return 6;
  });
  test::process_events(30);
  EXPECT_EQ(delivered, (std::vector<int>{2, 3}));
  release = true;
  latest.settle();
  EXPECT_EQ(delivered, (std::vector<int>{2, 3, 6}));
}

TEST(Preview, TransparentPicturesLeaveOutTheBottomLeftColour) {
  // 2 x 2: top red, green; bottom blue (the key), blue.
  Raster img = test::image_from(2, 2, PixelFormat::kRgb24,
                               {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255});
  QImage opaque = toolkit::to_qimage(img);
  EXPECT_EQ(opaque.pixel(0, 1), qRgb(0, 0, 255));
  img.transparency.transparent = true;
  QImage keyed = toolkit::to_qimage(img);
  EXPECT_EQ(keyed.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(keyed.pixel(1, 0), qRgb(0, 255, 0));
  EXPECT_EQ(qAlpha(keyed.pixel(0, 1)), 0);
  EXPECT_EQ(qAlpha(keyed.pixel(1, 1)), 0);
  // Only the part asked for is converted.
  QImage part = toolkit::to_qimage(img, QRect(1, 0, 5, 1));
  EXPECT_EQ(part.size(), QSize(1, 1));
  EXPECT_EQ(part.pixel(0, 0), qRgb(0, 255, 0));

  // The control marks every picture it is given as transparent and takes its size.
  toolkit::TImageView view;
  auto bmp = std::make_unique<TBitmap>();
  bmp->raster() = img.clone();
  bmp->raster().transparency.transparent = false;
  view.holder().picture().set_graphic(std::move(bmp));
  EXPECT_TRUE(view.holder().picture().graphic()->raster().transparency.transparent);
  EXPECT_EQ(view.size(), QSize(2, 2));
}

TEST(Icon, CommittedFileIsOne16x16OpaqueImageOf894Bytes) {
  test::Bytes ico = test::read_file(VELMORA_ICON_FILE);
  ASSERT_EQ(ico.size(), 894u);
  auto u16 = [&](size_t o) { return unsigned(ico[o] | ico[o + 1] << 8); };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  EXPECT_EQ(u16(2), 1u);  // icon
  EXPECT_EQ(u16(4), 1u);  // one image
  EXPECT_EQ(ico[6], 16);
  EXPECT_EQ(ico[7], 16);
  EXPECT_EQ(u16(12), 24u);
  EXPECT_EQ(u32(18), 22u);
  EXPECT_EQ(u32(22), 40u);  // BITMAPINFOHEADER
  EXPECT_EQ(u32(30), 32u);  // height counts the mask too
  for (size_t i = 894 - 64; i < 894; ++i) ASSERT_EQ(ico[i], 0) << "mask byte " << i;
  // White ground in the frame's inner corner (x 3, y 3), orange frame at (1, 5), black camera.
  auto pixel = [&](int x, int y) {
    size_t o = 62 + size_t(15 - y) * 48 + size_t(x) * 3;
    return std::array<int, 3>{ico[o + 2], ico[o + 1], ico[o]};
  };
  EXPECT_EQ(pixel(3, 3), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(pixel(1, 5), (std::array<int, 3>{255, 140, 0}));
  EXPECT_EQ(pixel(4, 8), (std::array<int, 3>{0, 0, 0}));

  // Registered as start-up registers it, initialising loads it through the ICO decoder.
  toolkit::register_resource("MAINICON", "ico", ico);
  EXPECT_EQ(toolkit::find_resource("MAINICON")->type, "ICO");
  Application->Initialize();
  ASSERT_FALSE(Application->Icon().isNull());
  QImage shown = Application->Icon().pixmap(16, 16).toImage();
  EXPECT_EQ(shown.size(), QSize(16, 16));
  EXPECT_EQ(QColor(shown.pixel(1, 5)), QColor(255, 140, 0));
  EXPECT_EQ(qAlpha(shown.pixel(0, 15)), 255);
}

TEST(Progress, AppearsOnlyAfterHalfASecondAndCancelStopsTheNextStep) {
  auto shown = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible()) return p;
    return static_cast<QProgressDialog*>(nullptr);
  };
  toolkit::QtProgress progress;
  progress.begin(nullptr, 3);
  EXPECT_TRUE(progress.step(0, "a.png"));
  EXPECT_EQ(shown(), nullptr);  // a short command shows nothing
  QThread::msleep(600);
  EXPECT_TRUE(progress.step(1, "b.png"));
  QProgressDialog* dialog = shown();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(dialog->labelText(), "1 of 3 done\nb.png");
  dialog->cancel();
  EXPECT_FALSE(progress.step(2, "c.png"));
  progress.end();
  test::process_events(20);
  EXPECT_EQ(shown(), nullptr);
}

// While the GUI thread waits for work on another thread: woken from that thread, the wait ends
// when the work is done; a long wait shows the dialog after half a second without any step, and
// its Cancel ends the wait at once; input meant for other windows is held back meanwhile.
TEST(Progress, AWaitIsWokenFromAnotherThreadAndItsCancelAnswersAtOnce) {
  auto shown = [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible()) return p;
    return static_cast<QProgressDialog*>(nullptr);
  };
  toolkit::QtProgress progress;
  progress.begin(nullptr, 2);
  ASSERT_TRUE(progress.step(0, "a.png"));
  std::atomic<bool> done{false};
  std::thread worker([&] {
    QThread::msleep(50);
    done = true;
    progress.wake();
  });
  EXPECT_TRUE(progress.wait([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(shown(), nullptr);  // a short wait shows nothing

  ASSERT_TRUE(progress.step(1, "b.png"));
  QWidget other;
  other.show();
  bool other_clicked = false;
  struct Clicks : QObject {
    bool* seen;
    explicit Clicks(bool* s) : seen(s) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonPress) *seen = true;
      return false;
    }
  } clicks(&other_clicked);
  other.installEventFilter(&clicks);
  QElapsedTimer clock;
  clock.start();
  qint64 cancelled_at = -1;
  // The work never ends; a person presses elsewhere, then Cancel once the dialog is there.
  QTimer::singleShot(100, [&] {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&other, &press);
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (QProgressDialog* d = shown(); d && cancelled_at < 0) {
      EXPECT_EQ(d->labelText(), "1 of 2 done\nb.png");
      cancelled_at = clock.elapsed();
      QPushButton* cancel = d->findChild<QPushButton*>();
      ASSERT_NE(cancel, nullptr);
      cancel->click();
    }
  });
  poll.start(10);
  EXPECT_FALSE(progress.wait([] { return false; }));
  const qint64 returned_at = clock.elapsed();
  EXPECT_GE(cancelled_at, 400);
  EXPECT_LT(returned_at - cancelled_at, 50);
  EXPECT_FALSE(other_clicked);
  progress.end();
}

TEST(MessageBox, TextsThatLookLikeMarkupAreShownAsTheyAre) {
  // The closing message names a folder, the error box a file; either may hold "<i>". (Short, so
  // that the box does not wrap it.)
  const QString text = "Unable to create file \"/tmp/<i>o\"";
  QString shown;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    // As markup the label would show "/tmp/out" in italics.
    if (label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(text)) shown = text;
    box->button(QMessageBox::Ok)->click();
  });
  toolkit::QtMessageBox().show(nullptr, "Velmora", text, toolkit::MessageIcon::kInformation,
                               toolkit::MessageButtons::kOk);
  EXPECT_EQ(shown, text);
}

}  // namespace
}  // namespace velmora
