// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/list_thumbnails.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>

#include "explorer/preview_loader.h"
#include "explorer/thumbnail_maker.h"
#include "picture/errors.h"
#include "toolkit/qt_image.h"
#include "toolkit/shell_views.h"

namespace velmora::explorer {
namespace {

// Draws the first column with the row's thumbnail as its decoration while the mode is on; the
// view's icon size, set by the mode, reserves the room for it on every row.
class ThumbnailDelegate final : public QStyledItemDelegate {
 public:
  ThumbnailDelegate(ListThumbnails* thumbnails, QObject* parent)
      : QStyledItemDelegate(parent), thumbnails_(thumbnails) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!thumbnails_->on()) return;
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->icon = thumbnails_->icon_for(index);
  }

 private:
  ListThumbnails* thumbnails_;
};

QIcon blank_icon() {
  QPixmap p(ListThumbnails::kSide, ListThumbnails::kSide);
  p.fill(Qt::transparent);
  return QIcon(p);
}

}  // namespace

ListThumbnails::ListThumbnails(toolkit::TShellListView* list)
    : QObject(list),
      list_(list),
      plain_icon_size_(list->iconSize()),
      blank_(blank_icon()),
      generic_(QApplication::style()->standardIcon(QStyle::SP_FileIcon)),
      shared_(std::make_shared<Shared>()) {
  list_->setItemDelegateForColumn(0, new ThumbnailDelegate(this, this));
  // A new listing or a scroll shows other rows: theirs are made first.
  connect(list_, &toolkit::TShellListView::listed, this, [this] { schedule_hand_over(); });
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { schedule_hand_over(); });
}

ListThumbnails::~ListThumbnails() { work_.close(); }

void ListThumbnails::apply(const engine::Settings& settings) {
  const bool was_on = on_;
  if (loading_differs(settings_, settings)) {
    // What was made under the old settings is no longer what the files look like.
    work_.replace({}, true);
    shared_ = std::make_shared<Shared>();
    cache_.clear();
  }
  settings_ = settings;
  on_ = settings.list_thumbnails;
  if (on_ != was_on) list_->setIconSize(on_ ? QSize(kSide, kSide) : plain_icon_size_);
  if (!on_) work_.replace({}, true);
  list_->viewport()->update();
}

std::string ListThumbnails::key_of(const QModelIndex& index, std::string* path) const {
  const toolkit::FolderEntry e = toolkit::TShellListView::entry_of(index);
  // The file's path as the preview and the batch join it.
  *path = list_->Root() + "/" + e.name;
  return ThumbnailCache::key(*path, e.size, e.modified_ns);
}

QIcon ListThumbnails::icon_for(const QModelIndex& index) {
  std::string path;
  const std::string key = key_of(index, &path);
  if (const ThumbnailCache::Entry* e = cache_.find(key)) {
    return e->failed ? generic_ : QIcon(e->pixmap);
  }
  schedule_hand_over();
  return blank_;
}

bool ListThumbnails::made(const QModelIndex& index) {
  std::string path;
  return cache_.find(key_of(index, &path)) != nullptr;
}

void ListThumbnails::schedule_hand_over() {
  if (!on_ || hand_over_scheduled_) return;
  hand_over_scheduled_ = true;
  // After the paint or scroll that asked: one hand-over for all the rows it showed.
  QTimer::singleShot(0, this, [this] { hand_over(); });
}

std::vector<QModelIndex> ListThumbnails::rows_wanted() const {
  std::vector<QModelIndex> rows;
  const int count = list_->item_count();
  if (count == 0) return rows;
  const int page = list_->viewport()->height();
  const QModelIndex top = list_->indexAt(QPoint(0, 0));
  if (!top.isValid()) return rows;  // no row in sight: a list without room
  const QModelIndex bottom = list_->indexAt(QPoint(0, std::max(page - 1, 0)));
  const int first = top.row();
  const int last = bottom.isValid() ? bottom.row() : count - 1;
  const int shown = last - first + 1;
  for (int row = first; row < count && row <= last + shown; ++row)
    rows.push_back(list_->model()->index(row, 0));
  return rows;
}

void ListThumbnails::hand_over() {
  hand_over_scheduled_ = false;
  if (!on_) return;
  std::vector<toolkit::BackgroundWork::Task> tasks;
  std::set<std::string> asked;
  const std::shared_ptr<Shared> shared = shared_;
  std::lock_guard<std::mutex> lock(shared->mutex);
  for (const QModelIndex& index : rows_wanted()) {
    std::string path;
    std::string key = key_of(index, &path);
    if (shared->started.count(key) || cache_.find(key) || !asked.insert(key).second) continue;
    tasks.push_back([this, shared, key, path, settings = settings_](const std::atomic<bool>& stop) {
      {
        std::lock_guard<std::mutex> l(shared->mutex);
        if (!shared->started.insert(key).second) return;  // made meanwhile by another hand-over
      }
      Made made{key, QImage()};
      try {
        made.image = toolkit::to_qimage(make_thumbnail(path, settings, kSide, &stop));
      } catch (const ELoadStopped&) {
        std::lock_guard<std::mutex> l(shared->mutex);
        shared->started.erase(key);
        return;
      } catch (...) {
        // No thumbnail: the generic icon stands for it.
      }
      bool first = false;
      {
        std::lock_guard<std::mutex> l(shared->mutex);
        first = shared->made.empty();
        shared->made.push_back(std::move(made));
      }
      // One call takes everything made until it runs.
      if (first) QMetaObject::invokeMethod(this, [this] { take_made(); }, Qt::QueuedConnection);
    });
  }
  // What scrolled out of sight meanwhile is not made; what is being made is finished and kept.
  work_.replace(std::move(tasks), false);
}

void ListThumbnails::take_made() {
  std::vector<Made> made;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    made.swap(shared_->made);
  }
  if (made.empty()) return;
  for (Made& m : made) {
    ThumbnailCache::Entry entry;
    entry.failed = m.image.isNull();
    if (!entry.failed) entry.pixmap = QPixmap::fromImage(m.image);
    const std::vector<std::string> gone = cache_.insert(m.key, std::move(entry));
    std::lock_guard<std::mutex> lock(shared_->mutex);
    for (const std::string& k : gone) shared_->started.erase(k);  // made again if shown again
  }
  list_->viewport()->update();
}

bool ListThumbnails::any_shown_missing() {
  for (const QModelIndex& index : rows_wanted()) {
    if (!made(index)) return true;
  }
  return false;
}

void ListThumbnails::wait_until_made() {
  while (on_) {
    hand_over();
    work_.wait_idle();
    take_made();
    if (!any_shown_missing()) return;
  }
}

}  // namespace velmora::explorer
