// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps the two browsing panes current: the folder shown in the file list and every open folder
// of the tree are watched, and a change in one lists it again (a folder created meanwhile shows
// without closing and opening its parent). F5 in WINDOW lists them all again, for file systems
// that send no notice of a change.
#pragma once

#include <functional>

#include <QFileSystemWatcher>
#include <QObject>

class QTreeWidgetItem;
class QWidget;

namespace velmora::toolkit {

class TShellListView;
class TShellTreeView;

class FolderWatch final : public QObject {
 public:
  FolderWatch(QWidget* window, TShellTreeView* tree, TShellListView* list);

  // Lists the file list's folder and every open folder of the tree again.
  void refresh_all();
  // The folders watched now, as the watcher names them.
  QStringList watched() const { return watcher_.directories(); }

 private:
  void folder_changed(const QString& path);
  // Lists again each open or selected node for which WANTED says true.
  void refresh_nodes_of(const std::function<bool(const QTreeWidgetItem*)>& wanted);
  void watch_what_is_shown();

  TShellTreeView* tree_;
  TShellListView* list_;
  QFileSystemWatcher watcher_;
};

}  // namespace velmora::toolkit
