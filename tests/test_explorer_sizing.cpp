// SPDX-License-Identifier: GPL-3.0-or-later
// The window's sizing mode and filter: chosen in the Options, shown by the preview through the
// engine's own drawing, named in the target panel, passed to "Resize and save files", and kept
// between runs; the hint still names the target the Size menu set.
#include <QComboBox>
#include <QCheckBox>
#include <QFile>

#include "engine/size_picture.h"
#include "explorer/options.h"
#include "explorer/settings_dialog.h"
#include "picture/decoders.h"
#include "tests/support/test_support.h"
#include "tests/test_explorer_window.h"

namespace velmora {
namespace {

using test::Bytes;

class Sizing : public test::FreshSettingsTest {
 protected:
  void SetUp() override {
    FreshSettingsTest::SetUp();
    test::write_file(src.file("tall.png"), test::make_png(test::photo_like(30, 50, 3, 4)));
    test::write_file(src.file("wide.png"), test::make_png(test::photo_like(64, 48, 3, 5)));
    show_folder(src.path().string());
  }
  // The Options' settings dialog with one choice made and OK pressed.
  void choose(const char* key, int index) {
    explorer::SettingsDialog dialog(nullptr, w->settings());
    auto* combo = static_cast<QComboBox*>(dialog.control(key));
    ASSERT_NE(combo, nullptr) << key;
    combo->setCurrentIndex(index);
    w->options_menu()->apply(dialog.settings());
  }
  void check(const char* key) {
    explorer::SettingsDialog dialog(nullptr, w->settings());
    auto* box = static_cast<QCheckBox*>(dialog.control(key));
    ASSERT_NE(box, nullptr) << key;
    box->setChecked(true);
    w->options_menu()->apply(dialog.settings());
  }
  QString hint() const { return w->Image_view->Hint(); }
  QSize preview_picture() const {
    return QSize(w->Image_view->holder().picture().width(), w->Image_view->holder().picture().height());
  }
  Bytes preview_pixels() {
    const Raster& r = w->Image_view->holder().picture().bitmap().raster();
    return Bytes(r.pixels.data(), r.pixels.data() + r.pixels.size());
  }
  void restart() {
    MainWindowTest::TearDown();
    MainWindowTest::SetUp();
  }

  test::TempDir src, dst;
};

TEST_F(Sizing, EachModeGivesThePreviewItsSizeAndTheHintAndPanelTellIt) {
  // Index of the mode in the dialog's choice -> the 30 x 50 picture's preview at 800 x 600, the
  // size written, and the panel's words for the rule.
  const struct {
    int index;
    const char* name;
    QSize picture;
    const char* rule;
  } cases[] = {
      {0, "stretch", {800, 600}, "800 \u00d7 600, stretched; of other proportions, distorted"},
      {1, "fit", {360, 600}, "fit inside 800 \u00d7 600; this one 360 \u00d7 600"},
      {2, "fill", {800, 600}, "filling 800 \u00d7 600, cropped; this one 800 \u00d7 600"},
      {3, "pad", {800, 600}, "fit inside 800 \u00d7 600, padded to it; this one 800 \u00d7 600"},
      {4, "long edge", {480, 800}, "long edge 800; this one 480 \u00d7 800"},
      {5, "short edge", {600, 1000}, "short edge 600; this one 600 \u00d7 1000"},
      {6, "width", {800, 1333}, "width 800; this one 800 \u00d7 1333"},
      {7, "height", {360, 600}, "height 600; this one 360 \u00d7 600"},
  };
  click("tall.png");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    choose("sizing/mode", c.index);
    w->MenuItem_resize_to_800x600->trigger();
    EXPECT_EQ(target(), QSize(800, 600));
    EXPECT_EQ(preview_picture(), c.picture);
    EXPECT_EQ(hint(), QString("Size of picture width=%1 height=%2")
                          .arg(c.picture.width())
                          .arg(c.picture.height()));
    EXPECT_EQ(w->target_panel()->text(), QString("The selected file: ") + c.rule);
  }
}

TEST_F(Sizing, ThePreviewIsTheEnginesPictureAndTheBatchWritesItsSize) {
  choose("sizing/mode", 1);         // fit
  choose("sizing/filter", 1);       // Lanczos-3
  check("sizing/linear_light");
  click("tall.png");
  w->MenuItem_resize_to_640x480->trigger();
  ASSERT_EQ(preview_picture(), QSize(288, 480));
  // The preview shows what the engine draws from the loaded picture, nothing else.
  const Raster expected = engine::size_picture(
      w->in_image->picture().bitmap().raster(),
      engine::rule_for_target(engine::SizeMode::kFit, 640, 480, false, engine::CropAnchor::kCentre),
      w->settings());
  EXPECT_EQ(preview_pixels(), Bytes(expected.pixels.data(), expected.pixels.data() + expected.pixels.size()));

  w->ShellListView1->clearSelection();
  ctrl_click("tall.png");
  ctrl_click("wide.png");
  w->MenuItem_resize_to_640x480->trigger();
  folders.push_back(dst.path().string());
  w->MenuItem_save->trigger();
  for (const auto& [name, size] : {std::pair{"tall.jpg", QSize(288, 480)}, std::pair{"wide.jpg", QSize(640, 480)}}) {
    SCOPED_TRACE(name);
    const Bytes b = test::read_file(dst.file(name));
    const Raster img = decode_jpeg(ByteView(b.data(), b.size()), LoadOptions{});
    EXPECT_EQ(QSize(img.width, img.height), size);
  }
  // The closing message tells the size of the last picture written.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, QString("Pictures are resized to width=640 height=480 and saved in %1 directory")
                                  .arg(QString::fromStdString(dst.path().string())));
}

TEST_F(Sizing, ShrinkOnlyIsAMenuItemAndTheChoicesAreKept) {
  QAction* shrink = w->options_menu()->item("sizing/shrink_only");
  ASSERT_NE(shrink, nullptr);
  EXPECT_FALSE(shrink->isChecked());
  choose("sizing/mode", 2);  // fill
  choose("sizing/crop", 1);  // smart
  choose("sizing/sharpen", 1);
  shrink->trigger();
  click("wide.png");
  w->MenuItem_resize_to_1024x768->trigger();
  EXPECT_EQ(preview_picture(), QSize(64, 48)) << "never enlarged";
  EXPECT_EQ(w->target_panel()->text(),
            "The selected file: filling 1024 \u00d7 768, cropped to the detail, never enlarged; "
            "this one 64 \u00d7 48");

  restart();
  const engine::Settings& s = w->settings();
  EXPECT_EQ(s.size_mode, engine::SizeMode::kFill);
  EXPECT_EQ(s.crop_anchor, engine::CropAnchor::kSmart);
  EXPECT_TRUE(s.shrink_only);
  EXPECT_EQ(s.sharpen, kDefaultSharpen);
  EXPECT_TRUE(w->options_menu()->item("sizing/shrink_only")->isChecked());
  EXPECT_EQ(s.filter, Filter::kArea);
}

}  // namespace
}  // namespace velmora
