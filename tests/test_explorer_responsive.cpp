// SPDX-License-Identifier: GPL-3.0-or-later
// The window that never waits: a selection hands its file to the preview's worker and returns,
// the newest selection wins over a decode still running, a size chosen meanwhile applies to the
// file being decoded, the batch command starts from the selection's end state; a large folder is
// listed without blocking and completely; thumbnails beside the names are made off the GUI thread
// and kept within their bound; and an icon's image nearest the target when the settings ask.
#include <QEvent>
#include <QImage>
#include <QTreeWidgetItem>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <set>
#include <thread>

#include "explorer/list_thumbnails.h"
#include "explorer/thumbnail_cache.h"
#include "explorer/thumbnail_maker.h"
#include "picture/errors.h"
#include "tests/dib_builder.h"
#include "tests/support/test_support.h"
#include "tests/test_explorer_window.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

// A PNG of W x H in one colour.
Bytes flat_png(int w, int h, std::array<uint8_t, 3> colour) {
  test::RawPixels p{w, h, 3, {}};
  for (int i = 0; i < w * h; ++i) p.data.insert(p.data.end(), colour.begin(), colour.end());
  return test::make_png(p);
}

// Every size the preview control takes, in order.
class SizeLog final : public QObject {
 public:
  explicit SizeLog(QWidget* w) { w->installEventFilter(this); }
  std::vector<QSize> sizes;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Resize) sizes.push_back(static_cast<QWidget*>(o)->size());
    return QObject::eventFilter(o, e);
  }
};

class Responsive : public test::FreshSettingsTest {
 protected:
  void SetUp() override {
    FreshSettingsTest::SetUp();
    // Large enough that its decode is still running when the next selection comes.
    test::write_file(dir.file("big.jpg"), big_jpeg());
    test::write_file(dir.file("a.png"), flat_png(30, 20, {200, 0, 0}));
    test::write_file(dir.file("b.png"), flat_png(40, 10, {0, 0, 200}));
    test::write_file(dir.file("notes.txt"), Bytes{'h', 'i'});
    show_folder(dir.path().string());
    w->in_image->set_on_picture_change(
        [this] { loaded_widths.insert(w->in_image->picture().width()); });
  }
  static const Bytes& big_jpeg() {
    static const Bytes bytes = test::make_jpeg(test::photo_like(3000, 2000));
    return bytes;
  }
  // Selects the file as a click does, without waiting for the preview.
  void select_now(const std::string& caption) {
    w->ShellListView1->setCurrentItem(w->ShellListView1->find_caption(caption), 0,
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  void set_settings(const std::function<void(engine::Settings&)>& change) {
    engine::Settings s = w->settings();
    change(s);
    w->options_menu()->apply(s);
  }

  TempDir dir;
  std::set<int32_t> loaded_widths;  // of every picture in_image received
};

TEST_F(Responsive, TheNewestSelectionWinsOverADecodeStillRunning) {
  click("a.png");
  SizeLog preview_sizes(w->Image_view);
  select_now("big.jpg");
  EXPECT_TRUE(w->preview_pending()) << "the selection waited for the decode";
  EXPECT_EQ(w->picture_file_value(), dir.file("big.jpg"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // its decode under way
  select_now("b.png");
  w->settle_preview();
  EXPECT_FALSE(w->preview_pending());
  EXPECT_EQ(w->picture_file_value(), dir.file("b.png"));
  EXPECT_EQ(target(), QSize(40, 10));
  EXPECT_EQ(preview_size(), QSize(40, 10));
  EXPECT_EQ(w->in_image->picture().width(), 40);
  EXPECT_EQ(w->Image_view->toolTip(), "Size of picture width=40 height=10");
  // The older file was never shown, neither in the preview nor in in_image.
  test::process_events(50);
  EXPECT_EQ(loaded_widths.count(3000), 0u);
  for (const QSize& s : preview_sizes.sizes) EXPECT_NE(s, QSize(3000, 2000));
}

TEST_F(Responsive, AFileThatFailsWhileAnotherDecodesNamesItselfAndKeepsThePictureBefore) {
  click("a.png");
  select_now("big.jpg");
  select_now("notes.txt");
  w->settle_preview();
  EXPECT_EQ(w->StatusBar_main->panel_text(0),
            QString::fromUtf8("Этот файл не открывается: ") + QString::fromStdString(dir.file("notes.txt")));
  // Redrawn from the picture in_image held before: the abandoned file's never arrived.
  EXPECT_EQ(w->in_image->picture().width(), 30);
  EXPECT_EQ(target(), QSize(30, 20));
  EXPECT_EQ(preview_size(), QSize(30, 20));
  EXPECT_EQ(loaded_widths.count(3000), 0u);
}

TEST_F(Responsive, ASizeChosenWhileAFileDecodesAppliesToThatFile) {
  struct Case {
    const char* what;
    std::function<void()> choose;
    QSize expected;
  } cases[] = {
      {"Resize to 640x480", [this] { w->MenuItem_resize_to_640x480->trigger(); }, {640, 480}},
      {"Resize by 50 %",
       [this] {
         d->SpinEdit_resize_proporc->setValue(50);
         d->Button_resize_proporc->click();
       },
       {1500, 1000}},
      {"Resize to original size", [this] { w->MenuItem_resize_to_original_size->trigger(); },
       {3000, 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d->SpinEdit_resize_proporc->setValue(100);
    click("a.png");
    select_now("big.jpg");
    c.choose();
    w->settle_preview();
    EXPECT_EQ(w->in_image->picture().width(), 3000);
    EXPECT_EQ(target(), c.expected);
    EXPECT_EQ(preview_size(), c.expected);
  }
}

TEST_F(Responsive, TheBatchCommandStartsFromTheSelectionsEndState) {
  click("a.png");
  select_now("big.jpg");
  TempDir out;
  folders.push_back(out.path().string());
  w->MenuItem_save->trigger();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.startsWith("Pictures are resized to width=3000 height=2000 "))
      << messages[0].text.toStdString();
  EXPECT_TRUE(fs::exists(out.file("big.jpg")));
}

TEST_F(Responsive, ALargeFolderIsListedWithoutWaitingAndCompletely) {
  TempDir many;
  constexpr int kFiles = 10000;
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "f";  // in steps: gcc 12 misreads "f" + std::to_string(i) as overlapping
    name += std::to_string(i);
    name += ".dat";
    test::write_file(many.file(name), Bytes(size_t(i % 7)));
  }
  const struct {
    const char* name;
    uintmax_t size;
    const char* text;
  } sized[] = {{"s1023", 1023, "1023 bytes"},   {"s1024", 1024, "1 kB"},
               {"s1048575", 1048575, "1023 kB"}, {"s1048576", 1048576, "1 MB"},
               {"s5M", 5u * 1048576 + 1, "5 MB"}};
  for (const auto& f : sized) {
    test::write_file(many.file(f.name), Bytes());
    fs::resize_file(many.file(f.name), f.size);
  }
  w->ShellListView1->set_root(many.path().string());
  EXPECT_TRUE(w->ShellListView1->listing());
  EXPECT_EQ(w->ShellListView1->item_count(), 0) << "the window waited for the listing";
  w->ShellListView1->wait_until_listed();
  ASSERT_EQ(w->ShellListView1->item_count(), kFiles + 5);
  // In reading order: f9 before f10.
  EXPECT_EQ(toolkit::TShellListView::caption_of(w->ShellListView1->item(9)), "f9.dat");
  EXPECT_EQ(toolkit::TShellListView::caption_of(w->ShellListView1->item(10)), "f10.dat");
  EXPECT_EQ(w->ShellListView1->find_caption("f13.dat")->text(1), "6 bytes");
  for (const auto& f : sized) {
    SCOPED_TRACE(f.name);
    QTreeWidgetItem* item = w->ShellListView1->find_caption(f.name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(1), f.text);
  }
}

TEST_F(Responsive, ThumbnailsAreMadeOffTheGuiThreadAndShownOnceMade) {
  QAction* item = w->options_menu()->item("window/list_thumbnails");
  ASSERT_NE(item, nullptr);
  const QSize plain = w->ShellListView1->iconSize();
  item->trigger();
  ASSERT_TRUE(w->thumbnails()->on());
  EXPECT_EQ(w->ShellListView1->iconSize(), QSize(48, 48));

  // Painting asks for the thumbnails and goes on without them.
  toolkit::TShellListView* list = w->ShellListView1;
  const QModelIndex red = list->model()->index(list->indexOfTopLevelItem(list->find_caption("a.png")), 0);
  list->viewport()->repaint();
  EXPECT_FALSE(w->thumbnails()->made(red));

  w->thumbnails()->wait_until_made();
  EXPECT_TRUE(w->thumbnails()->made(red));
  EXPECT_EQ(w->thumbnails()->cache().size(), 4u) << "notes.txt is kept as a file without one";
  list->viewport()->repaint();
  const QImage shot = list->viewport()->grab().toImage();
  const QRect row = list->visualRect(red);
  int reds = 0;
  for (int y = row.top(); y <= row.bottom(); ++y)
    for (int x = row.left(); x < row.left() + 60 && x < shot.width(); ++x)
      reds += shot.pixelColor(x, y) == QColor(200, 0, 0);
  EXPECT_GE(reds, 30 * 20) << "the thumbnail of a.png, 30 x 20 as it is, is drawn in its row";

  item->trigger();
  EXPECT_FALSE(w->thumbnails()->on());
  EXPECT_EQ(w->ShellListView1->iconSize(), plain);
}

TEST(ThumbnailCache, KeepsWithinItsBoundLettingTheLeastRecentlyLookedAtGo) {
  using explorer::ThumbnailCache;
  QPixmap p(10, 10);
  p.fill(Qt::red);
  const std::string a = ThumbnailCache::key("/x/a.png", 1, 2);
  const std::string b = ThumbnailCache::key("/x/b.png", 1, 2);
  const std::string c = ThumbnailCache::key("/x/c.png", 1, 2);
  const size_t one = ThumbnailCache::cost(a, {p, false});
  ThumbnailCache cache(2 * one + one / 2);
  EXPECT_TRUE(cache.insert(a, {p, false}).empty());
  EXPECT_TRUE(cache.insert(b, {p, false}).empty());
  ASSERT_NE(cache.find(a), nullptr);  // a is now the one looked at last
  EXPECT_EQ(cache.insert(c, {p, false}), std::vector<std::string>{b});
  EXPECT_EQ(cache.find(b), nullptr);
  EXPECT_NE(cache.find(a), nullptr);
  EXPECT_LE(cache.bytes(), cache.max_bytes());
  // A file of which none could be made costs little and is kept as such.
  EXPECT_TRUE(cache.insert(b, {QPixmap(), true}).empty());
  ASSERT_NE(cache.find(b), nullptr);
  EXPECT_TRUE(cache.find(b)->failed);
  // The same file changed is another key.
  EXPECT_NE(ThumbnailCache::key("/x/a.png", 1, 3), a);
  EXPECT_NE(ThumbnailCache::key("/x/a.png", 2, 2), a);
}

TEST(ThumbnailMaker, FitsTheBoxNeverEnlargesAndFailsAsTheLoadDoes) {
  TempDir dir;
  test::write_file(dir.file("wide.jpg"), test::make_jpeg(test::photo_like(400, 300)));
  test::write_file(dir.file("small.png"), flat_png(10, 5, {1, 2, 3}));
  test::write_file(dir.file("empty.png"), Bytes());
  test::write_file(dir.file("notes.txt"), Bytes{'x'});
  const engine::Settings settings;
  struct Case {
    const char* name;
    int32_t width, height;
  } made[] = {{"wide.jpg", 48, 36}, {"small.png", 10, 5}};
  for (const Case& c : made) {
    SCOPED_TRACE(c.name);
    const Raster r = explorer::make_thumbnail(dir.file(c.name), settings, 48, nullptr);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
  }
  EXPECT_THROW(explorer::make_thumbnail(dir.file("empty.png"), settings, 48, nullptr), EInvalidGraphic);
  EXPECT_THROW(explorer::make_thumbnail(dir.file("notes.txt"), settings, 48, nullptr), EInvalidGraphic);
  std::atomic<bool> stop{true};
  EXPECT_THROW(explorer::make_thumbnail(dir.file("wide.jpg"), settings, 48, &stop), ELoadStopped);
}

// With the setting on and a target known before the load (a size kept across selections), the
// preview loads an icon's image nearest that target; turning the setting off loads the file again
// with the image nearest 32 x 32. The target stays.
TEST_F(Responsive, AnIconGivesTheImageNearestAKnownTargetWhenTheSettingsAsk) {
  std::vector<test::IcoEntry> entries;
  for (int side : {16, 32, 256}) entries.push_back({test::make_png(test::photo_like(side, side))});
  test::write_file(dir.file("i.ico"), test::ico_file(entries));
  show_folder(std::string());
  show_folder(dir.path().string());
  set_settings([](engine::Settings& s) {
    s.keep_chosen_size = true;
    s.icon_nearest_target = true;
  });
  d->SpinEdit_width->setValue(200);
  d->SpinEdit_height->setValue(200);
  d->Button_resize->click();
  click("i.ico");
  EXPECT_EQ(w->in_image->picture().width(), 256);
  EXPECT_EQ(target(), QSize(200, 200));

  set_settings([](engine::Settings& s) { s.icon_nearest_target = false; });
  w->settle_preview();
  EXPECT_EQ(w->in_image->picture().width(), 32);
  EXPECT_EQ(target(), QSize(200, 200));
  EXPECT_EQ(preview_size(), QSize(200, 200));
}

}  // namespace
}  // namespace velmora
