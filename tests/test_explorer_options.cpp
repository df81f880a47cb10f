// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Options: the fourth menu after the three the window always had, its items and
// settings dialog, what is saved between runs, and the preview redrawn after a change.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>

#include <cstdlib>

#include "explorer/list_thumbnails.h"
#include "explorer/options.h"
#include "explorer/settings_dialog.h"
#include "picture/output_formats.h"
#include "tests/support/test_support.h"
#include "tests/test_explorer_window.h"

namespace velmora {
namespace {

using explorer::load_settings;
using explorer::settings_file_path;
using test::MainWindowTest;

class Options : public MainWindowTest {
 protected:
  void SetUp() override {
    // Removed before the base SetUp, which makes the window, so that window starts from the
    // defaults and not from values an earlier test saved.
    QFile::remove(settings_file_path());
    MainWindowTest::SetUp();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    // Removed again after the window is gone, so the next test also starts with no settings file.
    QFile::remove(settings_file_path());
  }
  // A new window, made as start-up makes it, reading the settings file as it is now.
  void restart() {
    // Unlike SetUp, this does not remove the file, so the new window shows whether a change
    // survived.
    MainWindowTest::TearDown();
    MainWindowTest::SetUp();
  }
};

TEST_F(Options, IsAFourthMenuAfterTheWindowsOwnThree) {
  const QList<QAction*> menus = w->MainMenu->actions();
  // ASSERT rather than EXPECT, so menus[3] below is never read from a shorter list.
  ASSERT_EQ(menus.size(), 4);
  EXPECT_EQ(menus[0]->text(), "File");
  EXPECT_EQ(menus[1]->text(), "Size");
  EXPECT_EQ(menus[2]->text(), "Explorer");
  EXPECT_EQ(menus[3]->text(), "Options");
  // The fourth entry must be the options menu's own action, not merely one with the same caption.
  EXPECT_EQ(menus[3], w->options_menu()->menu_action());
}

TEST_F(Options, StartWithTheDefaultsWhenNothingIsSaved) {
  const engine::Settings& s = w->settings();
  EXPECT_TRUE(s.auto_orient);
  EXPECT_TRUE(s.convert_to_srgb);
  EXPECT_EQ(s.metadata, MetadataPolicy::kNone);
  EXPECT_EQ(s.background, 0x000000u);
  EXPECT_FALSE(s.keep_dates);
  EXPECT_FALSE(s.fast_decode) << "the window writes the full-size decode's bytes";
  EXPECT_TRUE(w->options_menu()->item("photos/auto_orient")->isChecked());
}

TEST_F(Options, AMenuItemIsSavedAndReadAgainAtTheNextStart) {
  QAction* upright = w->options_menu()->item("photos/auto_orient");
  ASSERT_NE(upright, nullptr);
  // The item is checkable and starts checked, since auto_orient defaults to true, so one trigger
  // turns it off.
  upright->trigger();
  EXPECT_FALSE(w->settings().auto_orient);
  EXPECT_FALSE(upright->isChecked());
  // load_settings reads the file itself, so this shows the change was saved when the item was
  // triggered.
  EXPECT_FALSE(load_settings().auto_orient);

  restart();
  EXPECT_FALSE(w->settings().auto_orient);
  EXPECT_FALSE(w->options_menu()->item("photos/auto_orient")->isChecked());
  // A setting nobody touched keeps its default after the restart.
  EXPECT_TRUE(w->settings().convert_to_srgb);
}

TEST_F(Options, TheSettingsDialogShowsAndChangesEverySetting) {
  {
    explorer::SettingsDialog dialog(nullptr, w->settings());
    // Index 1 of the metadata box is kNoLocation, as checked after the restart.
    static_cast<QComboBox*>(dialog.control("photos/metadata"))->setCurrentIndex(1);
    // A colour name is accepted: "white" is kept as 0xffffff, and the dialog shows it later as
    // "#ffffff".
    static_cast<QLineEdit*>(dialog.control("photos/background"))->setText("white");
    static_cast<QCheckBox*>(dialog.control("photos/keep_dates"))->setChecked(true);
    static_cast<QCheckBox*>(dialog.control("photos/convert_to_srgb"))->setChecked(false);
    static_cast<QCheckBox*>(dialog.control("speed/fast_decode"))->setChecked(true);
    // The spin box counts megapixels, so 12 becomes max_pixels 12'000'000.
    static_cast<QSpinBox*>(dialog.control("limits/max_megapixels"))->setValue(12);
    // Applying the dialog's settings also saves them, which is what the restart below reads.
    w->options_menu()->apply(dialog.settings());
  }

  restart();
  const engine::Settings& s = w->settings();
  EXPECT_EQ(s.metadata, MetadataPolicy::kNoLocation);
  EXPECT_EQ(s.background, 0xffffffu);
  EXPECT_TRUE(s.keep_dates);
  EXPECT_FALSE(s.convert_to_srgb);
  EXPECT_TRUE(s.fast_decode);
  EXPECT_EQ(s.max_pixels, 12'000'000u);
  EXPECT_FALSE(w->options_menu()->item("photos/convert_to_srgb")->isChecked());
  // The dialog opens on what is in force.
  explorer::SettingsDialog again(nullptr, s);
  EXPECT_EQ(static_cast<QLineEdit*>(again.control("photos/background"))->text(), "#ffffff");
}

TEST_F(Options, ValuesThatDoNotFitTheirSettingLeaveTheDefault) {
  {
    // Written straight to the INI file to feed values no dialog would produce; the scope ends
    // before restart, so QSettings has synced the file when the window reads it.
    QSettings file(settings_file_path(), QSettings::IniFormat);
    file.setValue("photos/metadata", 7);
    file.setValue("photos/background", "no colour");
    file.setValue("photos/auto_orient", "perhaps");
    file.setValue("photos/intent", 1);
  }
  restart();
  const engine::Settings& s = w->settings();
  // Each bad value falls back to its own default without rejecting the rest of the file: 7 fits no
  // MetadataPolicy, "no colour" is not a colour, and "perhaps" is not a bool.
  EXPECT_EQ(s.metadata, MetadataPolicy::kNone);
  EXPECT_EQ(s.background, 0x000000u);
  EXPECT_TRUE(s.auto_orient);
  EXPECT_EQ(s.intent, RenderingIntent::kRelativeColorimetric);
}

TEST_F(Options, TurningOrientationOffReloadsTheSelectedPhotoAndKeepsTheTarget) {
  // Skipped, not failed, without exiftool, which is needed to write the orientation tag.
  if (std::system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not on PATH";
  test::TempDir dir;
  const std::string file = dir.file("portrait.jpg");
  test::write_file(file, test::make_jpeg(test::photo_like(64, 48)));
  // EXIF orientation 6 means the stored picture is turned a quarter to be shown, so the stored 64
  // x 48 appears as 48 x 64.
  ASSERT_EQ(std::system(("exiftool -q -n -Orientation=6 -overwrite_original '" + file + "'").c_str()),
            0);
  show_folder(dir.path().string());
  click("portrait.jpg");
  EXPECT_EQ(w->in_image->picture().width(), 48);
  EXPECT_EQ(target(), QSize(48, 64));

  // Turning the option off reloads the photo as stored, 64 wide, but the target stays 48 x 64 and
  // the preview keeps that size.
  w->options_menu()->item("photos/auto_orient")->trigger();
  w->settle_preview();
  EXPECT_EQ(w->in_image->picture().width(), 64) << "the photo as stored";
  EXPECT_EQ(target(), QSize(48, 64));
  EXPECT_EQ(preview_size(), QSize(48, 64));
}

TEST_F(Options, APictureOverTheLargestSetIsRefusedBeforeItIsDecoded) {
  test::TempDir dir;
  test::write_file(dir.file("small.png"), test::make_png(test::photo_like(1000, 1000)));
  test::write_file(dir.file("large.png"), test::make_png(test::photo_like(1000, 1001)));
  EXPECT_EQ(w->settings().max_pixels, kDefaultMaxPixels);
  engine::Settings one = w->settings();
  // With a limit of 1'000'000, a 1000 x 1000 picture (1'000'000 pixels) is read and a 1000 x 1001
  // one (1'001'000 pixels) is refused.
  one.max_pixels = 1'000'000;
  w->options_menu()->apply(one);
  show_folder(dir.path().string());
  click("small.png");
  w->settle_preview();
  EXPECT_EQ(w->in_image->picture().width(), 1000) << "exactly at the limit";
  click("large.png");
  w->settle_preview();
  // A height of 1000, not 1001, shows that the small picture is still the loaded one.
  EXPECT_EQ(w->in_image->picture().height(), 1000) << "the picture before stays";
  EXPECT_TRUE(w->StatusBar_main->panel_text(0).endsWith(QString::fromStdString(dir.file("large.png"))))
      << w->StatusBar_main->panel_text(0).toStdString();
}

// A setting that has no effect under the others is shown disabled, and follows them as they
// change in the dialog; the name template's field lists what it may hold.
TEST_F(Options, TheSettingsDialogShowsWhatAppliesAndSaysWhatEachChoiceDoes) {
  explorer::SettingsDialog dialog(nullptr, w->settings());
  auto* format = static_cast<QComboBox*>(dialog.control("output/format"));
  auto* mode = static_cast<QComboBox*>(dialog.control("sizing/mode"));
  // Each row gives whether the control is enabled at the defaults, with PNG output, and with JPEG
  // in fill mode.
  const struct {
    const char* key;
    bool at_defaults;  // JPEG, stretch, converted to sRGB
    bool for_png;
    bool for_fill;
  } cases[] = {
      {"output/quality", true, false, true},
      {"output/progressive", true, false, true},
      {"output/compression", false, true, false},
      {"output/lossless", false, false, false},
      {"sizing/crop", false, false, true},
      {"photos/intent", true, true, true},
  };
  for (const auto& c : cases) EXPECT_EQ(dialog.control(c.key)->isEnabled(), c.at_defaults) << c.key;
  // The format box's index is taken to equal the OutputFormat value.
  format->setCurrentIndex(int(OutputFormat::kPng));
  for (const auto& c : cases) EXPECT_EQ(dialog.control(c.key)->isEnabled(), c.for_png) << c.key;
  format->setCurrentIndex(int(OutputFormat::kJpeg));
  mode->setCurrentIndex(2);  // fill
  for (const auto& c : cases) EXPECT_EQ(dialog.control(c.key)->isEnabled(), c.for_fill) << c.key;
  // The intent applies only while converting to sRGB, so unchecking that disables it even in fill
  // mode.
  static_cast<QCheckBox*>(dialog.control("photos/convert_to_srgb"))->setChecked(false);
  EXPECT_FALSE(dialog.control("photos/intent")->isEnabled());

  // The accepted tokens are looked for in the tooltip of the name template's control.
  const QString tokens = dialog.control(explorer::kNameTemplateKey)->toolTip();
  for (const char* token : {"{name}", "{stem}", "{ext}", "{w}", "{h}", "{n}", "{date}", "{parent}"})
    EXPECT_TRUE(tokens.contains(token)) << token;
}

// Raising the limit loads again the selected picture that failed under the old one, and its
// thumbnail is made again; while it is over the limit, the message panel tells why.
TEST_F(Options, RaisingTheLimitLoadsAgainWhatFailedUnderIt) {
  test::TempDir dir;
  test::write_file(dir.file("large.png"), test::make_png(test::photo_like(1000, 1001)));
  engine::Settings s = w->settings();
  s.max_pixels = 1'000'000;
  // Thumbnails are on so the test can check that the failed file's thumbnail is made again.
  s.list_thumbnails = true;
  w->options_menu()->apply(s);
  show_folder(dir.path().string());
  click("large.png");
  w->thumbnails()->wait_until_made();
  // Width 0: nothing was loaded before, and the refused picture loads nothing either.
  EXPECT_EQ(w->in_image->picture().width(), 0) << "nothing loaded";
  const QModelIndex row = w->ShellListView1->model()->index(0, 0);
  // The cache key of the icon shown now is kept to tell it from a real thumbnail later.
  const qint64 generic = w->thumbnails()->icon_for(row).cacheKey();
  const QString why = w->StatusBar_main->panel_hint(0);
  EXPECT_TRUE(why.contains("picture too large")) << why.toStdString();
  // The limit is given in megapixels: 1'000'000 pixels reads as "1 megapixels".
  EXPECT_TRUE(why.contains("the largest picture read is 1 megapixels")) << why.toStdString();

  // 2'000'000 admits the 1'001'000-pixel picture, and applying is enough to reload it without
  // another click.
  s.max_pixels = 2'000'000;
  w->options_menu()->apply(s);
  w->settle_preview();
  EXPECT_EQ(w->in_image->picture().width(), 1000);
  // The target becomes the picture's own size once it loads.
  EXPECT_EQ(target(), QSize(1000, 1001));
  EXPECT_EQ(preview_size(), QSize(1000, 1001));
  w->thumbnails()->wait_until_made();
  EXPECT_NE(w->thumbnails()->icon_for(row).cacheKey(), generic) << "a thumbnail now";
}

}  // namespace
}  // namespace velmora
