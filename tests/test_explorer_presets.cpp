// SPDX-License-Identifier: GPL-3.0-or-later
// The window's presets and kept state: its settings and target saved as a preset that the tool
// reads the same, a preset applied from the Options (and one that cannot be, applied not at
// all), one deleted, and the folder, size, splitters and target kept between runs only when the
// setting asks for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QFile>
#include <QMenu>

#include "batch/batch_options.h"
#include "explorer/presets_menu.h"
#include "explorer/window_state.h"
#include "presets/preset_file.h"
#include "tests/test_explorer_window.h"

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

std::string user_preset_path(const std::string& name) {
  return presets::user_preset_dir() + "/" + name + ".preset";
}

TEST(WindowPresetEntries, TheWindowsTargetAndSettingsReadBackTheSame) {
  engine::Settings s;
  s.size_mode = engine::SizeMode::kFill;
  s.crop_anchor = engine::CropAnchor::kSmart;
  s.shrink_only = true;
  s.output.encode.format = OutputFormat::kWebp;
  s.output.encode.quality = 70;
  s.metadata = MetadataPolicy::kNoLocation;
  s.fit_preview = true;  // the window's own: not in a preset
  const std::vector<presets::PresetEntry> entries = explorer::window_preset_entries(s, 400, 300);
  for (const presets::PresetEntry& e : entries) EXPECT_NE(e.key, "exact");
  // The tool reads the same preset as a fill with a smart crop.
  const batch::BatchOptions tool = batch::apply_preset(entries, "p");
  ASSERT_EQ(tool.sizes.size(), 1u);
  EXPECT_EQ(tool.sizes[0].mode, engine::SizeMode::kFill);
  EXPECT_EQ(tool.sizes[0].anchor, engine::CropAnchor::kSmart);
  EXPECT_TRUE(tool.sizes[0].shrink_only);

  engine::Settings current;
  current.list_thumbnails = true;
  const explorer::WindowPreset back = explorer::window_preset(entries, "p", current);
  EXPECT_TRUE(back.has_target);
  EXPECT_EQ(back.width, 400);
  EXPECT_EQ(back.height, 300);
  EXPECT_EQ(back.settings.size_mode, engine::SizeMode::kFill);
  EXPECT_EQ(back.settings.crop_anchor, engine::CropAnchor::kSmart);
  EXPECT_TRUE(back.settings.shrink_only);
  EXPECT_EQ(back.settings.output.encode.format, OutputFormat::kWebp);
  EXPECT_EQ(back.settings.output.encode.quality, 70);
  EXPECT_EQ(back.settings.metadata, MetadataPolicy::kNoLocation);
  EXPECT_FALSE(back.settings.fast_decode);  // the window's, kept
  EXPECT_TRUE(back.settings.list_thumbnails);
  EXPECT_FALSE(back.settings.fit_preview);

  // A long edge becomes the target N x N in that mode; a percentage, one worked out.
  explorer::WindowPreset edge =
      explorer::window_preset({{0, "long-edge", "1600", true}}, "p", current);
  EXPECT_EQ(edge.settings.size_mode, engine::SizeMode::kLongEdge);
  EXPECT_EQ(edge.width, 1600);
  EXPECT_EQ(edge.height, 1600);
  edge = explorer::window_preset({{0, "percent", "50", true}}, "p", current);
  EXPECT_EQ(edge.settings.size_mode, engine::SizeMode::kExact);
  EXPECT_EQ(edge.percent, 50);
}

class WindowPresets : public FreshSettingsTest {
 protected:
  void SetUp() override {
    fs::remove_all(presets::user_preset_dir());
    FreshSettingsTest::SetUp();
  }
  void TearDown() override {
    FreshSettingsTest::TearDown();
    fs::remove_all(presets::user_preset_dir());
  }
  void put(const std::string& name, const std::string& text) {
    fs::create_directories(presets::user_preset_dir());
    std::ofstream(user_preset_path(name)) << text;
  }
  QStringList captions() {
    QMenu* menu = w->presets_menu()->menu();
    emit menu->aboutToShow();
    QStringList list;
    for (QAction* a : menu->actions()) list << a->text();
    return list;
  }
};

TEST_F(WindowPresets, SavedFromTheWindowAndReadByTheTool) {
  engine::Settings s = w->settings();
  s.size_mode = engine::SizeMode::kFit;
  s.output.encode.format = OutputFormat::kPng;
  w->options_menu()->apply(s);
  w->set_size(300, 200);
  w->presets_menu()->set_ask_name([] { return QString("forum"); });
  w->presets_menu()->save_as();
  ASSERT_TRUE(fs::exists(user_preset_path("forum")));
  EXPECT_TRUE(captions().contains("forum"));

  const std::vector<std::string> args = {"--preset", "forum", "-o", "out", "a.jpg"};
  const batch::BatchOptions tool = batch::parse_batch_options(args);
  ASSERT_EQ(tool.sizes.size(), 1u);
  EXPECT_EQ(tool.sizes[0].mode, engine::SizeMode::kFit);
  EXPECT_EQ(tool.sizes[0].width, 300);
  EXPECT_EQ(tool.sizes[0].height, 200);
  EXPECT_EQ(tool.user.output.encode.format, OutputFormat::kPng);

  // A name that is no preset's name is said, and nothing is written.
  w->presets_menu()->set_ask_name([] { return QString("a/b"); });
  w->presets_menu()->save_as();
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages.back().text.contains("a preset's name holds only"));
}

TEST_F(WindowPresets, AppliedFromTheOptionsWholeOrNotAtAll) {
  put("thumbs", "version = 1\nfill = 120x90\ncrop = smart\nformat = webp\nquality = 60\n");
  put("broken", "version = 1\nformat = webp\nquality = 600\n");
  EXPECT_TRUE(captions().contains("thumbs"));
  w->presets_menu()->apply_preset("thumbs");
  EXPECT_EQ(w->settings().size_mode, engine::SizeMode::kFill);
  EXPECT_EQ(w->settings().crop_anchor, engine::CropAnchor::kSmart);
  EXPECT_EQ(w->settings().output.encode.format, OutputFormat::kWebp);
  EXPECT_EQ(w->settings().output.encode.quality, 60);
  EXPECT_EQ(target(), QSize(120, 90));
  // Kept as the window keeps every change of its Options.
  EXPECT_EQ(explorer::load_settings().output.encode.format, OutputFormat::kWebp);

  const size_t shown = messages.size();
  w->presets_menu()->apply_preset("broken");
  ASSERT_EQ(messages.size(), shown + 1);
  EXPECT_TRUE(messages.back().text.contains("broken.preset:3")) << messages.back().text.toStdString();
  EXPECT_EQ(w->settings().output.encode.quality, 60);
}

TEST_F(WindowPresets, DeletedWhenThePersonSaysYes) {
  put("old", "version = 1\nwidth = 100\n");
  message_box->answers.push_back(toolkit::MessageResult::kNo);
  w->presets_menu()->remove("old");
  EXPECT_TRUE(fs::exists(user_preset_path("old")));
  message_box->answers.push_back(toolkit::MessageResult::kYes);
  w->presets_menu()->remove("old");
  EXPECT_FALSE(fs::exists(user_preset_path("old")));
  EXPECT_FALSE(captions().contains("old"));
}

TEST_F(WindowPresets, TheStateIsKeptOnlyWhenTheSettingAsksForIt) {
  TempDir pics;
  fs::create_directories(pics.file("trip"));
  // Off, as by default: nothing is written, and a start is the designed one.
  explorer::save_window_state(*w);
  EXPECT_FALSE(QFile::exists(explorer::settings_file_path()));

  engine::Settings s = w->settings();
  s.remember_window = true;
  w->options_menu()->apply(s);
  show_folder(pics.file("trip"));
  w->resize(1000, 700);
  w->Splitter1->set_width(200);
  w->set_size(640, 480);
  explorer::save_window_state(*w);

  // The next window, made as start-up makes it.
  toolkit::Application->DestroyForms();
  Form_main = nullptr;
  toolkit::Application->CreateForm(Form_main);
  w = Form_main;
  explorer::restore_window_state(*w, true);
  w->show();
  w->ShellListView1->wait_until_listed();
  process_events(30);
  EXPECT_EQ(w->ShellListView1->Root(), pics.file("trip"));
  EXPECT_EQ(w->size(), QSize(1000, 700));
  EXPECT_EQ(w->Splitter1->width(), 200);
  EXPECT_EQ(target(), QSize(640, 480));

  // Turned off: the kept state is forgotten at the end.
  s = w->settings();
  s.remember_window = false;
  w->options_menu()->apply(s);
  explorer::save_window_state(*w);
  toolkit::Application->DestroyForms();
  Form_main = nullptr;
  toolkit::Application->CreateForm(Form_main);
  w = Form_main;
  s = w->settings();
  s.remember_window = true;  // even if it is on again, nothing is left to restore
  w->options_menu()->apply(s);
  explorer::restore_window_state(*w, true);
  EXPECT_EQ(target(), QSize(0, 0));
  EXPECT_TRUE(w->ShellListView1->Root().empty());
}

}  // namespace
}  // namespace velmora::test
