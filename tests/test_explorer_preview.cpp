// SPDX-License-Identifier: GPL-3.0-or-later
// The preview and the target size, end to end on real files: selecting files, the percentage,
// the "Size" commands, the dialog's buttons, the hint, failed loads, and what the preview paints.
#include <QScrollBar>

#include "tests/dib_builder.h"
#include "tests/support/test_support.h"
#include "tests/test_explorer_window.h"

namespace velmora {
namespace {

using test::MainWindowTest;
using test::TempDir;

// A PNG of W x H whose pixels are all COLOUR except the top-left one, which is white.
test::Bytes png_of(int w, int h, std::array<uint8_t, 3> colour = {40, 80, 120}) {
  test::RawPixels p{w, h, 3, {}};
  for (int i = 0; i < w * h; ++i) p.data.insert(p.data.end(), colour.begin(), colour.end());
  p.data[0] = p.data[1] = p.data[2] = 255;
  return test::make_png(p);
}

class Preview : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    test::write_file(dir.file("a333x201.png"), png_of(333, 201));
    test::write_file(dir.file("b640x480.png"), png_of(640, 480));
    test::write_file(dir.file("c10x20.jpg"), test::make_jpeg(test::photo_like(10, 20)));
    test::write_file(dir.file("notes.txt"), test::Bytes{'h', 'i'});
    show_folder(dir.path().string());
  }
  TempDir dir;
};

TEST_F(Preview, SelectionGivesTheLoadedSizeTimesThePercentage) {
  struct Case {
    int percent;
    const char* file;
    QSize expected;
  } cases[] = {
      {100, "a333x201.png", {333, 201}},
      {150, "a333x201.png", {499, 301}},  // truncated, not rounded
      {33, "b640x480.png", {211, 158}},
      {1000, "c10x20.jpg", {100, 200}},
      {0, "b640x480.png", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    d->SpinEdit_resize_proporc->setValue(c.percent);
    w->ShellListView1->clearSelection();
    click(c.file);
    EXPECT_EQ(w->picture_file_value(), dir.path().string() + "/" + c.file);
    EXPECT_EQ(target(), c.expected);
    EXPECT_EQ(preview_size(), c.expected);
    EXPECT_EQ(w->Image_view->toolTip(), QString("Size of picture width=%1 height=%2")
                                            .arg(c.expected.width())
                                            .arg(c.expected.height()));
  }
}

TEST_F(Preview, APercentageThatOverflowsReachesTheErrorBoxAndChangesNothing) {
  // 2147484 x 1000 is past the 32-bit range, while 2147484 x 100 is not. One bit a pixel keeps
  // the file small.
  test::Dib dib;
  dib.width = 2147484;
  dib.bits = 1;
  dib.palette = {{40, 80, 120}, {255, 255, 255}};
  dib.pixels.assign((size_t(dib.width) + 31) / 32 * 4, 0);
  test::write_file(dir.file("long.bmp"), test::bmp_file(dib));
  show_folder(std::string());
  show_folder(dir.path().string());
  click("long.bmp");
  ASSERT_EQ(target(), QSize(2147484, 1));
  const QString hint = w->Image_view->toolTip();
  d->SpinEdit_resize_proporc->setValue(1000);
  d->Button_resize_proporc->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, toolkit::default_error_text("Arithmetic overflow"));
  EXPECT_EQ(target(), QSize(2147484, 1));
  EXPECT_EQ(preview_size(), QSize(2147484, 1));
  EXPECT_EQ(w->Image_view->toolTip(), hint);
}

TEST_F(Preview, SizeCommandsBeforeAnyLoad) {
  w->MenuItem_resize_to_original_size->trigger();
  EXPECT_EQ(target(), QSize(0, 0));
  // A preset with nothing loaded: a black picture of that size.
  w->MenuItem_resize_to_640x480->trigger();
  EXPECT_EQ(target(), QSize(640, 480));
  const TGraphic* g = w->Image_view->holder().picture().graphic();
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->width(), 640);
  ASSERT_EQ(g->height(), 480);
  const Raster& img = g->raster();
  bool all_black = true;
  for (int32_t y = 0; y < img.height; ++y)
    for (size_t x = 0; x < img.stride(); ++x) all_black = all_black && img.row(y)[x] == 0;
  EXPECT_TRUE(all_black);
  EXPECT_EQ(preview_size(), QSize(640, 480));
  // A large preview scrolls inside its box.
  w->MenuItem_resize_to_1024x768->trigger();
  test::process_events();
  EXPECT_GT(w->ScrollBox1->horizontalScrollBar()->maximum(), 0);
  EXPECT_GT(w->ScrollBox1->verticalScrollBar()->maximum(), 0);
}

TEST_F(Preview, PresetsUserSizeAndTheNextSelection) {
  click("a333x201.png");
  w->MenuItem_resize_to_1024x768->trigger();
  EXPECT_EQ(target(), QSize(1024, 768));
  EXPECT_EQ(w->Image_view->toolTip(), "Size of picture width=1024 height=768");
  w->MenuItem_resize_to_800x600->trigger();
  EXPECT_EQ(target(), QSize(800, 600));
  // A preset lasts until the next selection, which takes that picture's size.
  click("b640x480.png");
  EXPECT_EQ(target(), QSize(640, 480));

  // The dialog: shown without waiting, its buttons set the size from its fields.
  w->MenuItem_resize_to_user_size->trigger();
  EXPECT_TRUE(d->isVisible());
  d->SpinEdit_width->setValue(100);
  d->SpinEdit_height->setValue(50);
  d->Button_resize->click();
  EXPECT_EQ(target(), QSize(100, 50));
  EXPECT_EQ(preview_size(), QSize(100, 50));
  d->SpinEdit_resize_proporc->setValue(50);
  d->Button_resize_proporc->click();
  EXPECT_EQ(target(), QSize(320, 240));
  w->MenuItem_resize_to_original_size->trigger();
  EXPECT_EQ(target(), QSize(640, 480));
}

TEST_F(Preview, DeselectionChangesNothingAndSeveralSelectedEndWithTheLast) {
  click("a333x201.png");
  ctrl_click("c10x20.jpg");
  EXPECT_EQ(target(), QSize(10, 20));
  EXPECT_EQ(w->picture_file_value(), dir.path().string() + "/c10x20.jpg");
  // Taking an item out of the selection loads nothing.
  w->ShellListView1->setCurrentItem(w->ShellListView1->find_caption("c10x20.jpg"), 0,
                                    QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  EXPECT_EQ(target(), QSize(10, 20));
  EXPECT_EQ(w->picture_file_value(), dir.path().string() + "/c10x20.jpg");
}

TEST_F(Preview, AFileThatIsNoPictureLeavesThePreviousPictureAndNamesTheFile) {
  click("a333x201.png");
  EXPECT_EQ(w->StatusBar_main->panel_text(0), "");
  click("notes.txt");
  const std::string path = dir.path().string() + "/notes.txt";
  EXPECT_EQ(w->StatusBar_main->panel_text(0),
            QString::fromUtf8("Этот файл не открывается: ") + QString::fromStdString(path));
  // The preview is redrawn from the picture still loaded.
  EXPECT_EQ(target(), QSize(333, 201));
  EXPECT_EQ(w->in_image->picture().width(), 333);
  // A successful load leaves the message in place.
  click("b640x480.png");
  EXPECT_EQ(w->StatusBar_main->panel_text(0).right(9), "notes.txt");
  EXPECT_EQ(target(), QSize(640, 480));
}

TEST_F(Preview, NamesThatAreNotUtf8OpenAsTheyAreListed) {
  const std::string latin1 = "\xE9t\xE9.png";
  test::write_file(dir.file(latin1), png_of(7, 9));
  show_folder(std::string());
  show_folder(dir.path().string());
  click(latin1);
  EXPECT_EQ(target(), QSize(7, 9));
  EXPECT_EQ(w->StatusBar_main->panel_text(0), "");
}

TEST_F(Preview, PaintsThePictureWithItsBottomLeftColourLeftOut) {
  // All pixels the bottom-left colour but the white top-left one: only that one is drawn.
  click("a333x201.png");
  test::process_events(100);
  QImage shot = w->Image_view->grab().toImage();
  ASSERT_EQ(shot.size(), QSize(333, 201));
  EXPECT_EQ(QColor(shot.pixel(0, 0)), QColor(255, 255, 255));
  EXPECT_NE(QColor(shot.pixel(100, 100)), QColor(40, 80, 120));
  EXPECT_NE(QColor(shot.pixel(332, 200)), QColor(40, 80, 120));
  EXPECT_EQ(QColor(shot.pixel(100, 100)), QColor(shot.pixel(332, 200)));
}

}  // namespace
}  // namespace velmora
