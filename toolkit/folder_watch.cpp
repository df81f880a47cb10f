// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/folder_watch.h"

#include <set>
#include <string>
#include <vector>

#include <QFile>
#include <QShortcut>
#include <QTreeWidgetItemIterator>
#include <QWidget>

#include "toolkit/application.h"
#include "toolkit/shell_views.h"

namespace velmora::toolkit {

FolderWatch::FolderWatch(QWidget* window, TShellTreeView* tree, TShellListView* list)
    : QObject(window), tree_(tree), list_(list) {
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
          [this](const QString& path) { guarded([&] { folder_changed(path); }); });
  connect(tree_, &QTreeWidget::itemExpanded, this, [this] { watch_what_is_shown(); });
  connect(tree_, &QTreeWidget::itemCollapsed, this, [this] { watch_what_is_shown(); });
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { watch_what_is_shown(); });
  connect(list_, &TShellListView::root_changed, this, [this] { watch_what_is_shown(); });
  auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), window);
  f5->setContext(Qt::WindowShortcut);
  connect(f5, &QShortcut::activated, this, [this] { guarded([this] { refresh_all(); }); });
  watch_what_is_shown();
}

namespace {

QString watch_name(const std::string& native) {
  return QFile::decodeName(QByteArray::fromStdString(native));
}

// The nodes of TREE whose folders are shown: the open ones and the selected one, parents before
// their children.
std::vector<QTreeWidgetItem*> open_nodes(TShellTreeView* tree) {
  std::vector<QTreeWidgetItem*> nodes;
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->isExpanded() || (*it)->isSelected()) nodes.push_back(*it);
  return nodes;
}

}  // namespace

void FolderWatch::refresh_all() {
  // By path, found again before each refresh: listing a parent may remove a child that was open.
  std::vector<std::string> paths;
  for (QTreeWidgetItem* node : open_nodes(tree_)) paths.push_back(TShellTreeView::path_of(node));
  for (const std::string& path : paths) {
    for (QTreeWidgetItem* node : open_nodes(tree_))
      if (TShellTreeView::path_of(node) == path) tree_->refresh_node(node);
  }
  list_->refresh();
  watch_what_is_shown();
}

void FolderWatch::folder_changed(const QString& path) {
  // The same folder may be open at two places (a link, or the home folder under "/").
  for (QTreeWidgetItem* node : open_nodes(tree_))
    if (watch_name(TShellTreeView::path_of(node)) == path) tree_->refresh_node(node);
  if (!list_->Root().empty() && watch_name(list_->Root()) == path) list_->refresh();
  watch_what_is_shown();
}

void FolderWatch::watch_what_is_shown() {
  std::set<QString> wanted;
  for (QTreeWidgetItem* node : open_nodes(tree_)) wanted.insert(watch_name(TShellTreeView::path_of(node)));
  if (!list_->Root().empty()) wanted.insert(watch_name(list_->Root()));
  QStringList gone;
  for (const QString& p : watcher_.directories())
    if (!wanted.count(p)) gone << p;
  if (!gone.isEmpty()) watcher_.removePaths(gone);
  const QStringList have = watcher_.directories();
  QStringList added;
  for (const QString& p : wanted)
    if (!have.contains(p)) added << p;
  if (!added.isEmpty()) watcher_.addPaths(added);  // a folder that vanished is simply not watched
}

}  // namespace velmora::toolkit
