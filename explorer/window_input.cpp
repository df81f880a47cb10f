// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/window_input.h"

#include <filesystem>
#include <string>

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>

#include "dialog/unit2.h"
#include "explorer/unit1.h"

namespace velmora::explorer {
namespace {

namespace fs = std::filesystem;

// Converts through QFile's local file-name encoding, so a name that is not UTF-8 keeps the bytes
// the file system holds; url_of below does the reverse conversion.
std::string native_path(const QUrl& url) { return QFile::encodeName(url.toLocalFile()).toStdString(); }

QUrl url_of(const std::string& native) {
  return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(native)));
}

}  // namespace

WindowInput::WindowInput(TForm_main* window)
    : QObject(window), open_url(&QDesktopServices::openUrl), window_(window) {
  toolkit::TShellListView* list = window_->ShellListView1;
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  // A new menu is built for each right-click and destroyed when exec returns; POS is in viewport
  // coordinates and is mapped to global coordinates only for exec.
  connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& pos) {
    std::unique_ptr<QMenu> menu = make_list_menu(pos);
    menu->exec(list->viewport()->mapToGlobal(pos));
  });
  connect(list, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item) { toolkit::guarded([&] { open_item(item); }); });
  // Drag and drop reach this object through the event filter installed next, not through handlers
  // of the window itself.
  window_->setAcceptDrops(true);
  window_->installEventFilter(this);
}

std::unique_ptr<QMenu> WindowInput::make_list_menu(const QPoint& pos) {
  toolkit::TShellListView* list = window_->ShellListView1;
  QTreeWidgetItem* item = list->itemAt(pos);
  auto menu = std::make_unique<QMenu>(list);
  menu->addAction(window_->MenuItem_save);
  QAction* open = menu->addAction("Open");
  // With no item under POS, Open stays disabled, so the captured null item never reaches open_item
  // from here.
  open->setEnabled(item != nullptr);
  connect(open, &QAction::triggered, this, [this, item] { open_item(item); });
  QAction* reveal = menu->addAction("Show in file manager");
  reveal->setEnabled(!list->Root().empty());
  connect(reveal, &QAction::triggered, this, [this] { show_folder(); });
  return menu;
}

void WindowInput::open_item(QTreeWidgetItem* item) {
  toolkit::TShellListView* list = window_->ShellListView1;
  // Returns quietly when there is no item, no folder is listed, or open_url has been emptied.
  if (!item || list->Root().empty() || !open_url) return;
  // The file's path is the listed folder joined with the item's caption.
  const std::string path = toolkit::child_path(list->Root(), toolkit::TShellListView::caption_of(item));
  if (!open_url(url_of(path))) tell_not_opened(path);
}

void WindowInput::show_folder() {
  const std::string& root = window_->ShellListView1->Root();
  if (!root.empty() && open_url && !open_url(url_of(root))) tell_not_opened(root);
}

void WindowInput::tell_not_opened(const std::string& path) {
  // The desktop has no program for it, or the program would not start: said where the window
  // says what became of a file, not only on standard error.
  window_->StatusBar_main->set_panel_text(
      0, QString("No program of this desktop opens %1").arg(toolkit::display_text(path)));
}

// Example: dropping /a/x.png, /a/y.png and /b/z.png lists /a with x.png and y.png selected, and
// z.png is ignored. A folder dropped before any file is listed at once; a folder dropped after a
// file is skipped.
bool WindowInput::drop(const QList<QUrl>& urls) {
  toolkit::TShellListView* list = window_->ShellListView1;
  std::string folder;
  std::vector<std::string> names;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const fs::path path(native_path(url));
    std::error_code ec;
    // The error_code keeps is_directory from throwing: a path that cannot be examined counts as a
    // file.
    if (fs::is_directory(path, ec)) {
      if (folder.empty()) {
        list->set_root(path.string());
        return true;
      }
      continue;
    }
    const std::string parent = path.parent_path().string();
    if (folder.empty()) folder = parent;
    if (parent == folder) names.push_back(path.filename().string());
  }
  // Nothing local was dropped, so the caller leaves the drop unaccepted.
  if (folder.empty()) return false;
  list->set_root(folder);
  // The files are chosen once the folder is listed. Each file selected reports itself, so the
  // preview ends with the last one as with Ctrl+click.
  list->after_listing([list, names] {
    // Clears the previous selection so that only the dropped files end up selected.
    list->clearSelection();
    for (const std::string& name : names) {
      // A dropped name that is not in the listing is skipped.
      if (QTreeWidgetItem* item = list->find_caption(name))
        list->setCurrentItem(item, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  });
  return true;
}

void WindowInput::bind_dialog(TForm_resize* dialog) {
  // Only one dialog is served: binding another dialog replaces this pointer.
  dialog_ = dialog;
  for (QWidget* field : {static_cast<QWidget*>(dialog->SpinEdit_width),
                         static_cast<QWidget*>(dialog->SpinEdit_height),
                         static_cast<QWidget*>(dialog->SpinEdit_resize_proporc)})
    field->installEventFilter(this);
}

bool WindowInput::eventFilter(QObject* watched, QEvent* event) {
  // Enter is handled only once a dialog is bound; returning true keeps the key from reaching the
  // field.
  if (dialog_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (watched == dialog_->SpinEdit_width || watched == dialog_->SpinEdit_height) {
        dialog_->Button_resize->click();
        return true;
      }
      if (watched == dialog_->SpinEdit_resize_proporc) {
        dialog_->Button_resize_proporc->click();
        return true;
      }
    }
  }
  if (watched == window_ && event->type() == QEvent::DragEnter) {
    auto* e = static_cast<QDragEnterEvent*>(event);
    // Only drags that carry URLs are accepted; the event is consumed either way.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
    return true;
  }
  if (watched == window_ && event->type() == QEvent::Drop) {
    auto* e = static_cast<QDropEvent*>(event);
    bool done = false;
    toolkit::guarded([&] { done = drop(e->mimeData()->urls()); });
    // If drop throws, done keeps false and the drop is not accepted.
    if (done) e->acceptProposedAction();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace velmora::explorer
