// SPDX-License-Identifier: GPL-3.0-or-later
// The fixture of the end-to-end window tests: a fresh explorer window made as start-up makes it,
// shown and settled, with seams that answer its dialogs and record what they were shown.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <QFile>

#include "tests/support/test_support.h"
#include "tests/test_toolkit_support.h"
#include "explorer/options.h"
#include "explorer/unit1.h"
#include "dialog/unit2.h"

namespace velmora::test {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto box = std::make_unique<RecordingMessageBox>(&messages);
    message_box = box.get();
    toolkit::Application->set_message_box(std::move(box));
    toolkit::Application->set_folder_chooser(
        std::make_unique<ScriptedFolderChooser>(&folders, &chooser_titles, &chooser_starts));
    toolkit::Application->set_progress(std::make_unique<CountingProgress>(&progress_steps));
    toolkit::Application->DestroyForms();
    Form_main = nullptr;
    toolkit::Application->CreateForm(Form_main);
    w = Form_main;
    d = w->resize_dialog_value();
    w->show();
    process_events(30);
  }
  void TearDown() override {
    toolkit::Application->DestroyForms();
    Form_main = nullptr;
  }

  // Shows FOLDER in the file list, as choosing it in the tree does, once it is listed.
  void show_folder(const std::string& folder) {
    w->ShellListView1->set_root(folder);
    w->ShellListView1->wait_until_listed();
  }

  // Clicks the item of that caption (the only one selected afterwards), and waits until the
  // preview shows what the selection gives.
  void click(const std::string& caption) {
    QTreeWidgetItem* item = w->ShellListView1->find_caption(caption);
    ASSERT_NE(item, nullptr) << caption;
    w->ShellListView1->setCurrentItem(item, 0,
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    w->settle_preview();
  }
  // Adds the item to the selection, as Ctrl+click does, and waits for the preview.
  void ctrl_click(const std::string& caption) {
    QTreeWidgetItem* item = w->ShellListView1->find_caption(caption);
    ASSERT_NE(item, nullptr) << caption;
    w->ShellListView1->setCurrentItem(item, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w->settle_preview();
  }

  QSize target() const { return QSize(w->target_width_value(), w->target_height_value()); }
  QSize preview_size() const { return w->Image_view->size(); }

  std::vector<ShownMessage> messages;
  std::deque<std::optional<std::string>> folders;
  std::vector<QString> chooser_titles;
  std::vector<std::string> chooser_starts;
  RecordingMessageBox* message_box = nullptr;  // owned by the application; answers can be queued
  std::vector<QString> progress_steps;
  TForm_main* w = nullptr;
  TForm_resize* d = nullptr;
};

// The window with no settings file: every setting at its default, and nothing left behind.
class FreshSettingsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    QFile::remove(explorer::settings_file_path());
    MainWindowTest::SetUp();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    QFile::remove(explorer::settings_file_path());
  }
};

// "Resize and save files" from a window with no settings file over a folder of three pictures
// (wide.png 300 x 100, tall.jpg 90 x 270, square.png 64 x 64 with alpha), with an empty
// destination beside it.
class SaveTest : public FreshSettingsTest {
 protected:
  void SetUp() override {
    FreshSettingsTest::SetUp();
    add("wide.png", make_png(photo_like(300, 100)));
    add("tall.jpg", make_jpeg(photo_like(90, 270, 3, 2)));
    add("square.png", make_png(photo_like(64, 64, 4, 3)));
    show_folder(src.path().string());
  }
  void add(const std::string& name, const Bytes& bytes) { write_file(src.file(name), bytes); }
  // Exactly NAMES selected, each added as Ctrl+click adds it.
  void select(std::initializer_list<const char*> names) {
    w->ShellListView1->clearSelection();
    for (const char* n : names) ctrl_click(n);
  }
  // The names in folder D, sorted.
  static std::vector<std::string> listing(const TempDir& d) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir src, dst;
};

}  // namespace velmora::test
