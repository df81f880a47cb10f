// SPDX-License-Identifier: GPL-3.0-or-later
// The target size across selections and the status-bar panel that tells what "Resize and save
// files" writes: at the defaults each file selected sets the target to its size times the
// percentage, and every selected file is stretched to it; with "Keep the chosen size when
// selecting files" a preset or typed size stays until another size is chosen.
#include <QFile>

#include "explorer/options.h"
#include "tests/support/test_support.h"
#include "tests/test_explorer_window.h"

namespace velmora {
namespace {


class TargetSize : public test::FreshSettingsTest {
 protected:
  void SetUp() override {
    FreshSettingsTest::SetUp();
    test::write_file(dir.file("wide.png"), test::make_png(test::photo_like(64, 48)));
    test::write_file(dir.file("tall.png"), test::make_png(test::photo_like(30, 50)));
    test::write_file(dir.file("notes.txt"), test::Bytes{'h', 'i'});
    show_folder(dir.path().string());
  }
  void keep_chosen_size() {
    QAction* item = w->options_menu()->item("window/keep_chosen_size");
    ASSERT_NE(item, nullptr);
    ASSERT_FALSE(item->isChecked()) << "off by default";
    item->trigger();
    ASSERT_TRUE(w->settings().keep_chosen_size);
  }
  QString panel() const { return w->target_panel()->text(); }

  test::TempDir dir;
};

TEST_F(TargetSize, AtTheDefaultsEachSelectionSetsTheTargetFromThePicture) {
  w->MenuItem_resize_to_800x600->trigger();
  EXPECT_EQ(target(), QSize(800, 600));
  EXPECT_EQ(panel(), "No file selected: 800 \u00d7 600, stretched");
  click("wide.png");
  ctrl_click("tall.png");
  EXPECT_EQ(target(), QSize(30, 50));
  EXPECT_EQ(preview_size(), QSize(30, 50));
  // Both are written at 30 x 50, the wide one out of its proportions.
  EXPECT_EQ(panel(), "Every selected file: 30 \u00d7 50, stretched; 1 of 2 of other proportions, distorted");
  w->ShellListView1->find_caption("wide.png")->setSelected(false);
  EXPECT_EQ(panel(), "The selected file: 30 \u00d7 50, stretched");
}

TEST_F(TargetSize, KeptAcrossSelectionsOnceChosen) {
  keep_chosen_size();
  // Nothing chosen yet: the first picture sets the target as always.
  click("wide.png");
  EXPECT_EQ(target(), QSize(64, 48));

  w->MenuItem_resize_to_800x600->trigger();
  EXPECT_EQ(panel(), "The selected file: 800 \u00d7 600, stretched");
  click("tall.png");
  ctrl_click("wide.png");
  EXPECT_EQ(target(), QSize(800, 600));
  EXPECT_EQ(preview_size(), QSize(800, 600)) << "the new file drawn at the kept size";
  EXPECT_EQ(w->in_image->picture().width(), 64);

  // A typed size is kept the same way.
  d->SpinEdit_width->setValue(120);
  d->SpinEdit_height->setValue(90);
  d->Button_resize->click();
  click("tall.png");
  EXPECT_EQ(target(), QSize(120, 90));
  EXPECT_EQ(panel(), "The selected file: 120 \u00d7 90, stretched; of other proportions, distorted");
}

TEST_F(TargetSize, APercentageMakesTheTargetFollowEachPictureAgain) {
  keep_chosen_size();
  w->MenuItem_resize_to_640x480->trigger();
  click("wide.png");
  EXPECT_EQ(target(), QSize(640, 480));

  d->SpinEdit_resize_proporc->setValue(50);
  d->Button_resize_proporc->click();
  EXPECT_EQ(target(), QSize(32, 24));
  EXPECT_EQ(panel(), "The selected file: 32 \u00d7 24, stretched");
  click("tall.png");
  EXPECT_EQ(target(), QSize(15, 25));

  d->SpinEdit_resize_proporc->setValue(100);
  w->MenuItem_resize_to_1024x768->trigger();
  w->MenuItem_resize_to_original_size->trigger();
  click("wide.png");
  EXPECT_EQ(target(), QSize(64, 48)) << "original size is a percentage too";
}

TEST_F(TargetSize, TurningTheSettingOnAfterChoosingKeepsTheSizeChosenBefore) {
  w->MenuItem_resize_to_800x600->trigger();
  keep_chosen_size();
  EXPECT_EQ(panel(), "No file selected: 800 \u00d7 600, stretched");
  click("wide.png");
  EXPECT_EQ(target(), QSize(800, 600));
}

TEST_F(TargetSize, ThePanelSitsRightOfTheMessagePanelAndLeavesItsMessages) {
  EXPECT_EQ(panel(), "No file selected: 0 \u00d7 0, stretched");
  EXPECT_EQ(w->StatusBar_main->panel_count(), 1) << "the message panel stays the only one";
  EXPECT_EQ(w->StatusBar_main->panel_width(0), 500);
  EXPECT_EQ(w->target_panel()->geometry().left(), 500);
  EXPECT_EQ(w->target_panel()->height(), w->StatusBar_main->height());

  click("wide.png");
  EXPECT_EQ(w->StatusBar_main->panel_text(0), "");
  click("notes.txt");
  const QString message = w->StatusBar_main->panel_text(0);
  EXPECT_TRUE(message.endsWith("notes.txt")) << message.toStdString();
  EXPECT_EQ(panel(), "The selected file: 64 \u00d7 48, stretched") << "the picture held before";
  w->MenuItem_resize_to_640x480->trigger();
  EXPECT_EQ(w->StatusBar_main->panel_text(0), message) << "the target does not touch the message";
}

}  // namespace
}  // namespace velmora
