// SPDX-License-Identifier: GPL-3.0-or-later
// Unit1: TForm_main, the explorer window. Three panes side by side over three column blocks (the
// folder tree, the file list of the folder chosen in it, the scrollable preview), a one-panel
// status bar, and the menus "File", "Size" and "Explorer" with every command of the program.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include <QMenuBar>

#include "engine/settings.h"
#include "explorer/options.h"
#include "explorer/target_panel.h"
#include "toolkit/application.h"
#include "toolkit/folder_watch.h"
#include "toolkit/controls.h"
#include "picture/image_holder.h"
#include "toolkit/image_view.h"
#include "toolkit/shell_views.h"
#include "toolkit/splitter.h"

class TForm_resize;
namespace velmora::explorer {
class ListThumbnails;
class PresetsMenu;
class PreviewLoader;
struct PreviewPicture;
struct PreviewSizing;
struct EncodedPreview;
class OutputPreview;
class WindowInput;
}

class TForm_main : public velmora::toolkit::TForm {
  Q_OBJECT

 public:
  // Builds the window and its controls in creation order and binds their handlers.
  TForm_main();
  ~TForm_main() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 public:

  // Off-screen holders, created by FormCreate, never placed in the window.
  std::unique_ptr<velmora::TImage> in_image;
  std::unique_ptr<velmora::TImage> out_image;
  velmora::toolkit::TImageView* Image_view = nullptr;
  velmora::toolkit::TMenuItem* MenuItem_hidden_files = nullptr;
  velmora::toolkit::TMenuItem* MenuItem_hidden_folders = nullptr;
  velmora::toolkit::TMenuItem* MenuItem_explorer = nullptr;
  velmora::toolkit::TMenuItem* MenuItem_resize_to_original_size = nullptr;
  velmora::toolkit::TMenuItem* MenuItem_resize_to_user_size = nullptr;
  velmora::toolkit::TMenuItem* MenuItem_resize_to_1024x768 = nullptr;
  velmora::toolkit::TMenuItem* MenuItem_resize_to_800x600 = nullptr;
  velmora::toolkit::TMenuItem* MenuItem_resize_to_640x480 = nullptr;
  velmora::toolkit::TMenuItem* MenuItem_size = nullptr;
  QMenuBar* MainMenu = nullptr;
  velmora::toolkit::TMenuItem* MenuItem_save = nullptr;
  velmora::toolkit::TMenuItem* MenuItem_file = nullptr;
  velmora::toolkit::TScrollBox* ScrollBox1 = nullptr;
  velmora::toolkit::TSelectDirectoryDialog* SelectDirectoryDialog1 = nullptr;
  velmora::toolkit::TShellListView* ShellListView1 = nullptr;
  velmora::toolkit::TShellTreeView* ShellTreeView1 = nullptr;
  velmora::toolkit::TSplitter* Splitter1 = nullptr;
  velmora::toolkit::TSplitter* Splitter2 = nullptr;
  velmora::toolkit::TSplitter* Splitter3 = nullptr;
  velmora::toolkit::TStatusBar* StatusBar_main = nullptr;

  // Event handlers, bound in the constructor as the window's tables give them.
  void FormCreate(QObject* sender);
  void FormPaint(QObject* sender);
  void FormResize(QObject* sender);
  void Splitter1CanResize(QObject* sender, int32_t& new_size, bool& accept);
  void Splitter2CanResize(QObject* sender, int32_t& new_size, bool& accept);
  void Splitter3CanResize(QObject* sender, int32_t& new_size, bool& accept);
  void ShellListView1SelectItem(QObject* sender, QTreeWidgetItem* item, bool selected);
  void MenuItem_saveClick(QObject* sender);
  void MenuItem_resize_to_user_sizeClick(QObject* sender);
  void MenuItem_resize_to_original_sizeClick(QObject* sender);
  void MenuItem_resize_to_640x480Click(QObject* sender);
  void MenuItem_resize_to_800x600Click(QObject* sender);
  void MenuItem_resize_to_1024x768Click(QObject* sender);
  void MenuItem_hidden_foldersClick(QObject* sender);
  void MenuItem_hidden_filesClick(QObject* sender);

  // Bound by FormCreate to the dialog's two buttons.
  void Button_resizeClick(QObject* sender);
  void Button_resize_proporcClick(QObject* sender);

  // Re-lays the three panes over the three columns. Giving a control a size it has already
  // changes nothing, so painting settles.
  void arrange_panes();
  // Loads PATH (native bytes) into HOLDER; on any failure hides the holder and names the file in
  // the status bar. No error leaves it.
  void load_picture(velmora::TImage& holder, const std::string& path);
  // SOURCE's picture stretched to WIDTH x HEIGHT into TARGET (or sized from that target by the
  // mode and filter of the Options); false when the drawing failed.
  bool resize_picture(velmora::TImage& source, velmora::TImage& target, int32_t width,
                      int32_t height);
  void set_size(int32_t width, int32_t height);
  void resize_by_percent(int32_t percent);
  void show_size();

  // The settings beyond the Parts' behaviour, read at start and kept by the Options menu.
  const velmora::engine::Settings& settings() const { return settings_; }
  velmora::explorer::OptionsMenu* options_menu() const { return options_menu_; }
  // The status-bar panel right of the message panel that tells the current target.
  velmora::explorer::TargetPanel* target_panel() const { return target_panel_; }
  // Lists the shown folders again on a change and on F5.
  velmora::toolkit::FolderWatch* folder_watch() const { return folder_watch_; }
  // The list's right-click menu and double-click, drops, Enter in the dialog.
  velmora::explorer::WindowInput* input() const { return input_; }
  // The thumbnails beside the file list's names, when the settings ask for them.
  velmora::explorer::ListThumbnails* thumbnails() const { return thumbnails_; }
  // The Options' Presets submenu.
  velmora::explorer::PresetsMenu* presets_menu() const { return presets_menu_; }

  // The file selected last is still being decoded: the preview shows it once that is done.
  bool preview_pending() const;
  // Waits until the file selected last is decoded and shows it now. The batch command runs it
  // first, so that it works from the picture and target the selection gives; tests run it to see
  // a selection's end state.
  void settle_preview();
  // Waits until the preview shown as written (a setting) is encoded and shows it now.
  void settle_output_preview();

  // The workers of "Resize and save files": 0 gives one per processor. Only benchmarks change it.
  int batch_workers = 0;

  int32_t target_width_value() const { return target_width; }
  int32_t target_height_value() const { return target_height; }
  const std::string& picture_file_value() const { return picture_file; }
  TForm_resize* resize_dialog_value() const { return resize_dialog; }

 private:
  // load_picture that tells whether the file loaded.
  bool load_picture_reporting(velmora::TImage& holder, const std::string& path);
  // What a failed load does: the holder hidden and the file named in the status bar.
  void report_load_failure(velmora::TImage& holder, const std::string& path,
                           const std::string& reason = std::string());
  // The rest of a selection, once its file is decoded: the picture into in_image and the
  // preview at the target the selection gives, as the selection handler always did it.
  void preview_ready(velmora::explorer::PreviewPicture& ready);
  // With the setting, the preview as drawn encoded as the output will be, on a worker; what
  // comes back replaces it and its size goes to the target panel.
  void request_output_preview();
  void output_preview_ready(velmora::explorer::EncodedPreview& encoded);
  void show_preview_raster(const velmora::Raster& raster);
  // How selecting a file sizes it: at the dialog's percentage, or at the target when it is kept.
  velmora::explorer::PreviewSizing selection_sizing();
  // The target set to WIDTH x HEIGHT, the preview drawn by DRAW, the hint and the target panel
  // told.
  void size_and_draw(int32_t width, int32_t height, const std::function<void()>& draw);
  // After a change in the Options: the selected file loaded again where the change concerns
  // loading, and the preview redrawn at the target size.
  void settings_changed(const velmora::engine::Settings& before);
  // The preview drawn as the Options ask (fitted, keyed colour shown or left out).
  void apply_preview_settings();
  // The target panel told the target as it is now.
  void show_target();
  // The rule the Options' mode makes of the target WIDTH x HEIGHT.
  velmora::engine::SizeRule size_rule(int32_t width, int32_t height) const;

  int32_t target_width = 0;
  int32_t target_height = 0;
  std::string picture_file;  // native bytes
  TForm_resize* resize_dialog = nullptr;
  velmora::engine::Settings settings_;
  velmora::explorer::OptionsMenu* options_menu_ = nullptr;
  velmora::explorer::TargetChoice target_choice_;
  velmora::explorer::TargetPanel* target_panel_ = nullptr;
  velmora::toolkit::FolderWatch* folder_watch_ = nullptr;
  velmora::explorer::WindowInput* input_ = nullptr;
  velmora::explorer::ListThumbnails* thumbnails_ = nullptr;
  velmora::explorer::PresetsMenu* presets_menu_ = nullptr;
  std::unique_ptr<velmora::explorer::PreviewLoader> preview_loader_;
  // The size of each picture the preview has loaded (as seen), by path, for the target panel to
  // tell which of the selected files a stretch distorts.
  std::map<std::string, velmora::engine::Size> known_sizes_;
  // The file selected last could not be loaded.
  bool selected_file_failed_ = false;
  std::unique_ptr<velmora::explorer::OutputPreview> output_preview_;
  velmora::Raster preview_source_;   // the preview as sized, before encoding
  velmora::Raster preview_written_;  // the preview as written, read back
  bool showing_source_ = false;      // the mouse is held on the preview
  std::optional<QString> output_shown_;  // the size of the output shown, or why there is none
};

// The explorer window, set by form creation before its FormCreate runs.
extern TForm_main* Form_main;
