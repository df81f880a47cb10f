// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/folder_watch.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QFile>
#include <QPersistentModelIndex>
#include <QShortcut>
#include <QTreeWidgetItemIterator>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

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

// A folder that vanished or that this user may not read cannot be watched; it is left out
// rather than asked for, which would fill standard error with a warning for each.
bool watchable(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st;
  return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(native.constData(), R_OK | X_OK) == 0;
}

}  // namespace

void FolderWatch::refresh_nodes_of(const std::function<bool(const QTreeWidgetItem*)>& wanted) {
  // Listing a node removes the folders below it that are gone, a node wanted here among them:
  // each is held by a persistent index, which a removed node leaves invalid.
  std::vector<QPersistentModelIndex> nodes;
  for (QTreeWidgetItem* node : open_nodes(tree_))
    if (wanted(node)) nodes.emplace_back(tree_->indexFromItem(node));
  for (const QPersistentModelIndex& index : nodes)
    if (index.isValid()) tree_->refresh_node(tree_->itemFromIndex(index));
}

void FolderWatch::refresh_all() {
  // By path, found again before each refresh: listing a parent may remove a child that was open.
  std::vector<std::string> paths;
  for (QTreeWidgetItem* node : open_nodes(tree_)) paths.push_back(TShellTreeView::path_of(node));
  for (const std::string& path : paths)
    refresh_nodes_of([&](const QTreeWidgetItem* node) { return TShellTreeView::path_of(node) == path; });
  list_->refresh();
  watch_what_is_shown();
}

void FolderWatch::folder_changed(const QString& path) {
  // The same folder may be open at two places (a link, or the home folder under "/").
  refresh_nodes_of([&](const QTreeWidgetItem* node) {
    return watch_name(TShellTreeView::path_of(node)) == path;
  });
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
    if (!have.contains(p) && watchable(p)) added << p;
  if (!added.isEmpty()) watcher_.addPaths(added);
}

}  // namespace velmora::toolkit
