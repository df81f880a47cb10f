// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/shell_views.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QResizeEvent>

#include "toolkit/application.h"
#include "toolkit/latest_request.h"
#include "toolkit/natural_order.h"

namespace velmora::toolkit {
namespace fs = std::filesystem;

namespace {

constexpr int kBytesRole = Qt::UserRole;
constexpr int kSizeRole = Qt::UserRole + 1;
constexpr int kModifiedRole = Qt::UserRole + 2;

// The file list's order by the clicked column, as people expect: names as people read them,
// sizes by bytes, types by extension and then name. No two files tie.
bool file_less(int column, const FolderEntry& a, const FolderEntry& b) {
  if (column == 1) {
    if (a.size != b.size) return a.size < b.size;
  } else if (column == 2) {
    if (const int c = natural_compare(type_text(a.name), type_text(b.name)); c != 0) return c < 0;
  }
  return natural_less(a.name, b.name);
}

// A row of the file list. It keeps its file as listed, and its name's collation key, beside the
// item's data, so that sorting a large folder on the GUI thread compares plain values.
class FileItem final : public QTreeWidgetItem {
 public:
  explicit FileItem(const FolderEntry& e)
      : QTreeWidgetItem(QStringList{display_text(e.name), QString::fromStdString(size_text(e.size)),
                                    display_text(type_text(e.name))}),
        entry_(e),
        key_(natural_key(e.name)) {}
  bool operator<(const QTreeWidgetItem& other) const override {
    const auto* o = dynamic_cast<const FileItem*>(&other);
    if (!o) return QTreeWidgetItem::operator<(other);
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    // As file_less orders them, the names compared by their keys.
    if (column == 1 && entry_.size != o->entry_.size) return entry_.size < o->entry_.size;
    if (column == 2)
      if (const int c = natural_compare(type_text(entry_.name), type_text(o->entry_.name)); c != 0)
        return c < 0;
    if (const int c = key_.compare(o->key_); c != 0) return c < 0;
    return entry_.name < o->entry_.name;
  }

 private:
  FolderEntry entry_;
  QCollatorSortKey key_;
};

bool is_hidden_name(const std::string& name) { return !name.empty() && name[0] == '.'; }

QByteArray bytes_of(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

std::string string_of(const QVariant& v) { return v.toByteArray().toStdString(); }

}  // namespace

std::vector<FolderEntry> list_folder(const std::string& path, ObjectTypes types,
                                     const std::atomic<bool>* stop) {
  std::vector<FolderEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(fs::path(path), ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (stop && stop->load(std::memory_order_relaxed)) return entries;
    std::string name = it->path().filename().native();
    if (name.empty() || name == "." || name == "..") continue;
    if (!types.hidden && is_hidden_name(name)) continue;
    std::error_code kind_ec;
    // The kind the folder's listing gives (a link is followed): no look at the file itself.
    const bool folder = it->is_directory(kind_ec);
    if (folder ? !types.folders : !types.non_folders) continue;
    FolderEntry e{std::move(name), folder, 0, 0};
    // A file listed gets one look for its size and date; a link to nothing is a file of no size.
    struct stat st;
    if (!folder && ::stat(it->path().c_str(), &st) == 0) {
      e.size = uintmax_t(st.st_size);
      e.modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    entries.push_back(std::move(e));
  }
  natural_sort(entries, [](const FolderEntry& e) -> const std::string& { return e.name; });
  return entries;
}

std::string size_text(uintmax_t size) {
  if (size < 1024) return std::to_string(size) + " bytes";
  if (size < 1048576) return std::to_string(size / 1024) + " kB";
  return std::to_string(size / 1048576) + " MB";
}

std::string type_text(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string child_path(const std::string& path, const std::string& name) {
  if (path == "/") return "/" + name;
  return path + "/" + name;
}

QString display_text(const std::string& bytes) { return QFile::decodeName(bytes_of(bytes)); }

// ---- the folder tree ----

TShellTreeView::TShellTreeView(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  addTopLevelItem(make_node("/", "/"));
  QByteArray home = QFile::encodeName(QDir::homePath());
  if (!home.isEmpty() && home != "/") {
    std::string h = home.toStdString();
    addTopLevelItem(make_node(h, display_text(h)));
  }
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
    if (populating_) return;
    guarded([&] { populate(node); });
  });
  connect(this, &QTreeWidget::itemSelectionChanged, this,
          [this] { guarded([this] { selection_changed(); }); });
}

QTreeWidgetItem* TShellTreeView::make_node(const std::string& path, const QString& text) {
  auto* node = new QTreeWidgetItem(QStringList{text});
  node->setData(0, kBytesRole, bytes_of(path));
  // Every folder starts out as having subfolders; the first expansion finds out.
  node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return node;
}

std::string TShellTreeView::path_of(const QTreeWidgetItem* node) {
  return node ? string_of(node->data(0, kBytesRole)) : std::string();
}

bool TShellTreeView::marked_without_subfolders(const QTreeWidgetItem* node) {
  return node->childIndicatorPolicy() == QTreeWidgetItem::DontShowIndicator;
}

QTreeWidgetItem* TShellTreeView::Selected() const {
  QList<QTreeWidgetItem*> items = selectedItems();
  return items.isEmpty() ? nullptr : items.front();
}

QTreeWidgetItem* TShellTreeView::child_named(QTreeWidgetItem* parent, const std::string& name) const {
  int n = parent ? parent->childCount() : topLevelItemCount();
  for (int i = 0; i < n; ++i) {
    QTreeWidgetItem* c = parent ? parent->child(i) : topLevelItem(i);
    std::string p = path_of(c);
    if (p == name || (parent && p == child_path(path_of(parent), name))) return c;
  }
  return nullptr;
}

void TShellTreeView::populate(QTreeWidgetItem* node) {
  populating_ = true;
  std::string path = path_of(node);
  qDeleteAll(node->takeChildren());
  ObjectTypes folders_only = object_types;
  folders_only.non_folders = false;
  for (const FolderEntry& e : list_folder(path, folders_only))
    node->addChild(make_node(child_path(path, e.name), display_text(e.name)));
  if (node->childCount() == 0) {
    node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    node->setExpanded(false);
  } else {
    node->setExpanded(true);
  }
  populating_ = false;
}

void TShellTreeView::expand_node(QTreeWidgetItem* node) {
  if (!node || marked_without_subfolders(node)) return;
  if (node->isExpanded()) return;
  populate(node);
}

void TShellTreeView::refresh_node(QTreeWidgetItem* node) {
  if (!node) return;
  const std::string path = path_of(node);
  ObjectTypes folders_only = object_types;
  folders_only.non_folders = false;
  const std::vector<FolderEntry> now = list_folder(path, folders_only);
  if (!node->isExpanded()) {
    if (marked_without_subfolders(node) && !now.empty())
      node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return;
  }
  populating_ = true;
  std::set<std::string> wanted;
  for (const FolderEntry& e : now) wanted.insert(child_path(path, e.name));
  for (int i = node->childCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* gone = node->child(i);
    if (wanted.count(path_of(gone))) continue;
    // The folder shown, or one above it, is gone (deleted or renamed): the folder that held it is
    // chosen instead, before the view would pick a neighbour of the removed node by itself.
    for (const QTreeWidgetItem* s = Selected(); s; s = s->parent()) {
      if (s != gone) continue;
      setCurrentItem(node);
      break;
    }
    delete node->takeChild(i);
  }
  // The children left are in listing order already: the new ones go into their gaps.
  int k = 0;
  for (const FolderEntry& e : now) {
    const std::string p = child_path(path, e.name);
    if (k >= node->childCount() || path_of(node->child(k)) != p)
      node->insertChild(k, make_node(p, display_text(e.name)));
    ++k;
  }
  if (node->childCount() == 0) {
    node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    node->setExpanded(false);
  }
  populating_ = false;
}

void TShellTreeView::collapse_node(QTreeWidgetItem* node) {
  if (node) node->setExpanded(false);
}

void TShellTreeView::selection_changed() {
  QTreeWidgetItem* node = Selected();
  if (node && ShellListView) ShellListView->set_root(path_of(node));
}

// ---- the file list ----

// What the worker hands the list: the rows of its root's files, in the order the list shows
// (by COLUMN and ORDER), made off the GUI thread. The list takes the rows; those of a listing
// that is never shown go with it.
struct TShellListView::Listing {
  Listing() = default;
  Listing(Listing&& other) noexcept { *this = std::move(other); }
  Listing& operator=(Listing&& other) noexcept {
    if (this != &other) {
      qDeleteAll(rows);
      rows = std::exchange(other.rows, {});
      refresh = other.refresh;
      column = other.column;
      order = other.order;
    }
    return *this;
  }
  ~Listing() { qDeleteAll(rows); }

  QList<QTreeWidgetItem*> rows;
  bool refresh = false;
  int column = 0;
  Qt::SortOrder order = Qt::AscendingOrder;
};

TShellListView::TShellListView(QWidget* parent)
    : QTreeWidget(parent),
      lister_(std::make_unique<LatestRequest<Listing>>(
          [this](Listing& listing) { guarded([&] { fill(listing); }); })) {
  setColumnCount(3);
  setHeaderLabels({"Name", "Size", "Type"});
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  header()->setStretchLastSection(false);
  // The columns keep their shares at every width: Qt's own minimum section size (some 26
  // pixels) would hold Size and Type wider than 15 % of a list narrower than about 174 pixels.
  header()->setMinimumSectionSize(0);
  set_column_widths();
  // A click on a column header sorts by it; by name at first, in the order listed. The view's
  // own sorting stays off: with it on, filling the list would sort it again on the GUI thread,
  // while the listing delivers its rows in the order shown already.
  header()->setSortIndicator(0, Qt::AscendingOrder);
  header()->setSortIndicatorShown(true);
  header()->setSectionsClickable(true);
  connect(header(), &QHeaderView::sortIndicatorChanged, this,
          [this](int column, Qt::SortOrder order) { model()->sort(column, order); });
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TShellListView::report_selection);
}

TShellListView::~TShellListView() = default;

FolderEntry TShellListView::entry_of(const QModelIndex& index) {
  const QModelIndex name = index.siblingAtColumn(0);
  return {string_of(name.data(kBytesRole)), false, name.data(kSizeRole).toULongLong(),
          name.data(kModifiedRole).toLongLong()};
}

std::string TShellListView::caption_of(const QTreeWidgetItem* item) {
  return item ? string_of(item->data(0, kBytesRole)) : std::string();
}

QTreeWidgetItem* TShellListView::find_caption(const std::string& caption) const {
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (caption_of(topLevelItem(i)) == caption) return topLevelItem(i);
  return nullptr;
}

void TShellListView::set_root(const std::string& path) {
  if (path == root_) return;
  root_ = path;
  after_listing_ = nullptr;
  clear();
  if (root_.empty()) {
    lister_->cancel();
  } else {
    start_listing(false);
  }
  emit root_changed();
}

void TShellListView::refresh() {
  if (root_.empty()) return;
  start_listing(true);
}

bool TShellListView::listing() const { return lister_->pending(); }

void TShellListView::wait_until_listed() { lister_->settle(); }

void TShellListView::after_listing(std::function<void()> done) {
  if (!listing()) {
    if (done) done();
    return;
  }
  after_listing_ = std::move(done);
}

void TShellListView::start_listing(bool refresh) {
  ObjectTypes files_only = object_types;
  files_only.folders = false;
  // The worker gets its own copies: the settings may change while it lists.
  lister_->request([path = root_, files_only, filter = file_filter, refresh,
                    column = header()->sortIndicatorSection(),
                    order = header()->sortIndicatorOrder()](const std::atomic<bool>& stop) {
    Listing listing;
    listing.refresh = refresh;
    listing.column = column;
    listing.order = order;
    std::vector<FolderEntry> files;
    for (FolderEntry& e : list_folder(path, files_only, &stop)) {
      if (filter && !filter(e.name)) continue;
      files.push_back(std::move(e));
    }
    // In reading order already; another column's order is the one the view's sort would give.
    if (column != 0 || order != Qt::AscendingOrder) {
      std::stable_sort(files.begin(), files.end(), [&](const FolderEntry& a, const FolderEntry& b) {
        return order == Qt::AscendingOrder ? file_less(column, a, b) : file_less(column, b, a);
      });
    }
    listing.rows.reserve(qsizetype(files.size()));
    for (const FolderEntry& e : files) {
      if (stop.load(std::memory_order_relaxed)) break;
      auto* item = new FileItem(e);
      item->setData(0, kBytesRole, bytes_of(e.name));
      item->setData(0, kSizeRole, qulonglong(e.size));
      item->setData(0, kModifiedRole, qlonglong(e.modified_ns));
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
      listing.rows.append(item);
    }
    return listing;
  });
}

void TShellListView::fill(Listing& listing) {
  // A refresh keeps what is selected when the new listing arrives, not when it was asked for.
  std::set<std::string> selected;
  std::string current;
  if (listing.refresh) {
    for (QTreeWidgetItem* it : selectedItems()) selected.insert(caption_of(it));
    current = caption_of(currentItem());
  }
  relisting_ = listing.refresh;
  clear();
  // One batch, in the order shown; sorted again only when another column was clicked meanwhile.
  addTopLevelItems(std::exchange(listing.rows, {}));
  if (listing.column != header()->sortIndicatorSection() ||
      listing.order != header()->sortIndicatorOrder())
    model()->sort(header()->sortIndicatorSection(), header()->sortIndicatorOrder());
  for (int i = 0; listing.refresh && i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* it = topLevelItem(i);
    const std::string caption = caption_of(it);
    if (caption == current) setCurrentItem(it, 0, QItemSelectionModel::NoUpdate);
    if (selected.count(caption)) it->setSelected(true);
  }
  relisting_ = false;
  emit listed();
  if (std::function<void()> done = std::move(after_listing_)) {
    after_listing_ = nullptr;
    done();
  }
}

void TShellListView::set_column_widths() {
  const int w = width();
  setColumnWidth(0, w * 70 / 100);
  setColumnWidth(1, w * 15 / 100);
  setColumnWidth(2, w * 15 / 100);
}

void TShellListView::resizeEvent(QResizeEvent* event) {
  QTreeWidget::resizeEvent(event);
  if (event->size().width() != event->oldSize().width()) set_column_widths();
}

void TShellListView::report_selection(const QItemSelection& selected,
                                      const QItemSelection& deselected) {
  if (!OnSelectItem || relisting_) return;
  auto report = [this](const QItemSelection& range, bool state) {
    for (const QModelIndex& index : range.indexes()) {
      if (index.column() != 0) continue;
      QTreeWidgetItem* it = itemFromIndex(index);
      if (it) guarded([&] { OnSelectItem(this, it, state); });
    }
  };
  report(deselected, false);
  report(selected, true);
}

}  // namespace velmora::toolkit
