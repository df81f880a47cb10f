// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's settings: a large picture fitted in its box for display only, and the
// bottom-left colour shown instead of left out.
#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTest>

#include "explorer/options.h"
#include "picture/decoders.h"
#include "picture/output_formats.h"
#include "tests/support/test_support.h"
#include "tests/test_explorer_window.h"

namespace velmora {
namespace {


class PreviewSettings : public test::FreshSettingsTest {
 protected:
  void turn_on(const char* key) {
    engine::Settings s = w->settings();
    explorer::SettingRow const* found = nullptr;
    for (const explorer::SettingRow& row : explorer::setting_rows())
      if (std::string(row.key) == key) found = &row;
    ASSERT_NE(found, nullptr) << key;
    ASSERT_FALSE(found->get(s).toBool()) << key << " is off by default";
    found->set(s, QVariant(true));
    w->options_menu()->apply(s);
    test::process_events(20);
  }
  test::TempDir dir;
};

TEST_F(PreviewSettings, FittingScalesTheDisplayOnlyAndFollowsTheBox) {
  test::write_file(dir.file("big.png"), test::make_png(test::photo_like(600, 400)));
  show_folder(dir.path().string());
  click("big.png");
  ASSERT_EQ(preview_size(), QSize(600, 400)) << "the whole picture at the defaults";

  turn_on("window/fit_preview");
  const QSize box = w->ScrollBox1->viewport()->size();
  const QSize shown = preview_size();
  EXPECT_TRUE(shown.width() <= box.width() && shown.height() <= box.height())
      << shown.width() << "x" << shown.height() << " in " << box.width() << "x" << box.height();
  EXPECT_TRUE(shown.width() == box.width() || shown.height() == box.height());
  EXPECT_NEAR(double(shown.width()) / shown.height(), 1.5, 0.02);
  EXPECT_EQ(target(), QSize(600, 400));
  EXPECT_EQ(w->Image_view->holder().picture().width(), 600) << "the picture itself unchanged";
  EXPECT_EQ(w->Image_view->Hint(), "Size of picture width=600 height=400");

  // A picture that fits already is shown as it is.
  d->SpinEdit_resize_proporc->setValue(10);
  d->Button_resize_proporc->click();
  EXPECT_EQ(preview_size(), QSize(60, 40));
}

TEST_F(PreviewSettings, TheBottomLeftColourShownWhenAsked) {
  // 2 x 2: top red, green; bottom blue (the bottom-left colour), white.
  test::RawPixels pixels{2, 2, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}};
  test::write_file(dir.file("key.png"), test::make_png(pixels));
  show_folder(dir.path().string());
  click("key.png");
  auto bottom_left = [&] { return w->Image_view->grab().toImage().pixelColor(0, 1); };
  EXPECT_NE(bottom_left(), QColor(0, 0, 255)) << "left out at the defaults";

  turn_on("window/show_keyed_colour");
  EXPECT_EQ(bottom_left(), QColor(0, 0, 255));
  EXPECT_EQ(w->Image_view->grab().toImage().pixelColor(1, 1), QColor(255, 255, 255));
}

TEST_F(PreviewSettings, TabStopsAtThePreviewWhenAskedAndItsArrowsScrollIt) {
  test::write_file(dir.file("big.png"), test::make_png(test::photo_like(1200, 1600)));
  show_folder(dir.path().string());
  click("big.png");
  QApplication::setActiveWindow(w);
  w->activateWindow();
  auto tab_from_the_list = [&] {
    w->ShellListView1->setFocus(Qt::TabFocusReason);
    test::process_events();
    QTest::keyClick(w->ShellListView1, Qt::Key_Tab);
    test::process_events();
    return QApplication::focusWidget();
  };
  EXPECT_NE(tab_from_the_list(), w->ScrollBox1) << "no tab stop at the defaults";

  turn_on("window/preview_tab_stop");
  ASSERT_EQ(tab_from_the_list(), w->ScrollBox1);
  QScrollBar* down = w->ScrollBox1->verticalScrollBar();
  ASSERT_GT(down->maximum(), 0) << "the picture is taller than its box";
  EXPECT_EQ(down->value(), 0);
  QTest::keyClick(w->ScrollBox1, Qt::Key_Down);
  QTest::keyClick(w->ScrollBox1, Qt::Key_PageDown);
  test::process_events();
  EXPECT_GT(down->value(), 0) << "the arrow keys scroll the preview";
}

// Shown as written, the preview is the output file read back (the JPEG's artefacts), its size
// in the target panel is the size of the file "Resize and save files" writes, and while the mouse
// is held on it the picture before encoding shows.
TEST_F(PreviewSettings, AsWrittenTheOutputsPictureAndSizeAndTheSourceWhileHeld) {
  test::write_file(dir.file("photo.png"), test::make_png(test::photo_like(64, 48)));
  show_folder(dir.path().string());
  click("photo.png");
  auto pixels = [&] {
    const Raster& r = w->Image_view->holder().picture().bitmap().raster();
    return test::Bytes(r.pixels.data(), r.pixels.data() + r.pixels.size());
  };
  const test::Bytes source = pixels();
  const QString plain_panel = w->target_panel()->text();

  turn_on("window/preview_as_output");
  w->settle_output_preview();
  const test::Bytes written = pixels();
  EXPECT_EQ(written.size(), source.size());
  EXPECT_NE(written, source) << "the JPEG's artefacts show";

  test::TempDir out;
  folders.push_back(out.path().string());
  w->MenuItem_save->trigger();
  const test::Bytes file = test::read_file(out.file("photo.jpg"));  // the JPEG's extension
  const Raster back = decode_jpeg(ByteView(file.data(), file.size()), LoadOptions{});
  EXPECT_EQ(test::Bytes(back.pixels.data(), back.pixels.data() + back.pixels.size()), written);
  EXPECT_EQ(w->target_panel()->text(),
            plain_panel + "; this one " + QString::fromStdString(toolkit::size_text(file.size())));

  QTest::mousePress(w->Image_view, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(pixels(), source);
  QTest::mouseRelease(w->Image_view, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(pixels(), written);

  // A lower quality is shown at once, with its smaller file.
  engine::Settings s = w->settings();
  s.output.encode.quality = 10;
  w->options_menu()->apply(s);
  w->settle_preview();
  w->settle_output_preview();
  EXPECT_NE(pixels(), written);
}

// For an output that keeps transparency, the setting shows it on a checkerboard; by default the
// preview shows the background as the Part's preview always did.
TEST_F(PreviewSettings, TransparencyAnOutputKeepsIsShownOnACheckerboard) {
  // 16 x 16, opaque grey, the pixel at (8, 0) fully transparent; the bottom-left one red.
  test::RawPixels pixels{16, 16, 4, test::Bytes(16 * 16 * 4, 128)};
  for (size_t i = 3; i < pixels.data.size(); i += 4) pixels.data[i] = 255;
  pixels.data[8 * 4 + 3] = 0;
  const size_t bottom_left = 15 * 16 * 4;
  pixels.data[bottom_left] = 255, pixels.data[bottom_left + 1] = 0, pixels.data[bottom_left + 2] = 0;
  test::write_file(dir.file("clear.png"), test::make_png(pixels));
  engine::Settings s = w->settings();
  s.output.encode.format = OutputFormat::kPng;
  w->options_menu()->apply(s);
  show_folder(dir.path().string());
  click("clear.png");
  auto shown = [&](int x, int y) { return w->Image_view->grab().toImage().pixelColor(x, y); };
  EXPECT_EQ(shown(8, 0), QColor(0, 0, 0)) << "the background, black by default";

  turn_on("window/preview_checkerboard");
  w->settle_preview();
  EXPECT_EQ(shown(8, 0), QColor(204, 204, 204)) << "the checkerboard's square there";
  EXPECT_EQ(shown(0, 0), QColor(128, 128, 128));
  EXPECT_EQ(shown(0, 15), QColor(255, 0, 0)) << "no colour left out: the alpha says what is clear";

  // An output that has no transparency shows its background still.
  s = w->settings();
  s.output.encode.format = OutputFormat::kJpeg;
  w->options_menu()->apply(s);
  w->settle_preview();
  EXPECT_EQ(shown(8, 0), QColor(0, 0, 0));
}

}  // namespace
}  // namespace velmora
