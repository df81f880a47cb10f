// SPDX-License-Identifier: GPL-3.0-or-later
// The window's mouse and keyboard habits beyond its menus: the file list's right-click menu and
// double-click, files and folders dropped on the window, and Enter in the size dialog's fields.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QPoint>
#include <QUrl>

class QMenu;
class QTreeWidgetItem;
class TForm_main;
class TForm_resize;

namespace velmora::explorer {

class WindowInput final : public QObject {
 public:
  // Binds itself to WINDOW's list, its "Resize and save files" item and its dialog's fields.
  explicit WindowInput(TForm_main* window);

  // Hands a file or folder to the desktop's viewer or file manager; QDesktopServices by default,
  // so that tests can answer it instead.
  std::function<bool(const QUrl&)> open_url;

  // The right-click menu for the point POS of the list's viewport: "Resize and save files",
  // "Open" and "Show in file manager"; the last two need an item under POS.
  std::unique_ptr<QMenu> make_list_menu(const QPoint& pos);
  // The file of ITEM in the desktop's viewer.
  void open_item(QTreeWidgetItem* item);
  // The list's folder in the desktop's file manager.
  void show_folder();
  // What dropping URLS does: the folder of the first local file shown and those of its files
  // that are listed selected, or a dropped folder shown. False when nothing local was dropped.
  bool drop(const QList<QUrl>& urls);
  // Enter in the width or height field presses the dialog's resize button, in the percentage
  // field its proportional one, with the value as typed.
  void bind_dialog(TForm_resize* dialog);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The status bar says that PATH could not be handed to a program.
  void tell_not_opened(const std::string& path);

  TForm_main* window_;
  TForm_resize* dialog_ = nullptr;
};

}  // namespace velmora::explorer
