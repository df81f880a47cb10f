// SPDX-License-Identifier: GPL-3.0-or-later
// The preview's settings: a large picture fitted in its box for display only, and the
// bottom-left colour shown instead of left out.
#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTest>

#include "explorer/options.h"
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

}  // namespace
}  // namespace velmora
