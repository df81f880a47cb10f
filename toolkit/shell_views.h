// SPDX-License-Identifier: GPL-3.0-or-later
// The two browsing panes: a folder tree and the file list of the folder chosen in it. The tree
// lists with std::filesystem as a node opens; the file list lists its folder on a worker thread
// and fills itself in one batch when the listing is done, so a large folder never blocks the
// window. Paths are native byte strings from listing to opening, so a name that is not valid
// UTF-8 still opens; text is decoded only for display. Hidden means a name starting with ".".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTreeWidget>

namespace velmora::toolkit {

// What a pane lists.
struct ObjectTypes {
  bool folders = false;     // otFolders ("." and ".." never)
  bool non_folders = false; // otNonFolders
  bool hidden = false;      // otHidden: names starting with "." too
  bool operator==(const ObjectTypes&) const = default;
};

struct FolderEntry {
  std::string name;  // native bytes
  bool is_folder = false;
  uintmax_t size = 0;  // bytes, for files
  int64_t modified_ns = 0;  // the last modification, in nanoseconds since 1970; 0 when unknown
};

// The entries of the folder at PATH that TYPES admits, sorted by name as people read them
// (toolkit/natural_order.h). A folder that cannot be read lists as empty. Once STOP (when given)
// is set the listing ends early with what it has.
std::vector<FolderEntry> list_folder(const std::string& path, ObjectTypes types,
                                     const std::atomic<bool>* stop = nullptr);

// "N bytes" below 1024, "N kB" (size div 1024) below 1048576, else "N MB" (size div 1048576).
std::string size_text(uintmax_t size);

// The extension with its dot (".png"), or empty when the name has no ".".
std::string type_text(const std::string& name);

// The path of the entry NAME in the folder PATH, as a file manager shows it: "/" + NAME under
// "/", PATH + "/" + NAME elsewhere.
std::string child_path(const std::string& path, const std::string& name);

// Display text of native bytes.
QString display_text(const std::string& bytes);

class TShellListView;
template <typename Result>
class LatestRequest;

class TShellTreeView final : public QTreeWidget {
  Q_OBJECT

 public:
  explicit TShellTreeView(QWidget* parent = nullptr);

  // Writing the setting changes nothing listed; a node shows it the next time it is expanded.
  ObjectTypes object_types{.folders = true};
  TShellListView* ShellListView = nullptr;

  // The selected folder node, or nullptr.
  QTreeWidgetItem* Selected() const;
  // The native path of a node.
  static std::string path_of(const QTreeWidgetItem* node);
  // The node's subfolders are deleted and listed again as closed nodes; the node opens if at
  // least one is found, else it ends closed and marked as having none. A node so marked does not
  // expand at all.
  void expand_node(QTreeWidgetItem* node);
  void collapse_node(QTreeWidgetItem* node);
  // An open node's subfolders listed again: new ones added in their place, vanished ones
  // removed, the others kept as they are (open or closed, with what is below them). A closed
  // node lists again when it is opened; one marked as having no subfolders loses the mark
  // when some have appeared, so that it opens again. When the selected folder was below a
  // vanished one (or was one), NODE is selected instead.
  void refresh_node(QTreeWidgetItem* node);
  static bool marked_without_subfolders(const QTreeWidgetItem* node);
  // The node for PATH among the children of PARENT (the top level when PARENT is nullptr).
  QTreeWidgetItem* child_named(QTreeWidgetItem* parent, const std::string& name) const;

 private:
  QTreeWidgetItem* make_node(const std::string& path, const QString& text);
  void populate(QTreeWidgetItem* node);
  void selection_changed();

  bool populating_ = false;
};

// OnSelectItem(sender, item, selected): once for each item whose selected state changes.
using TSelectItemEvent = std::function<void(QObject* sender, QTreeWidgetItem* item, bool selected)>;

class TShellListView final : public QTreeWidget {
  Q_OBJECT

 public:
  explicit TShellListView(QWidget* parent = nullptr);
  ~TShellListView() override;

  ObjectTypes object_types{.non_folders = true};
  TShellTreeView* ShellTreeView = nullptr;
  TSelectItemEvent OnSelectItem;
  // Files for which this says false are left out of the list (every file is listed when it is
  // empty); like object_types, a change shows when the folder is listed again. It runs on the
  // listing's worker thread.
  std::function<bool(const std::string& name)> file_filter;

  // The folder shown (native bytes), empty for none.
  const std::string& Root() const { return root_; }
  // A path different from the current one empties the list and starts listing that folder (when
  // not empty): its files appear once the listing is done. The path it already has changes
  // nothing.
  void set_root(const std::string& path);
  // The same folder listed again; once the listing is done the list holds the files as they are
  // then, the files still there stay selected, and nothing is reported through OnSelectItem,
  // since no file was chosen or let go.
  void refresh();

  // A listing has been started and its files are not in the list yet.
  bool listing() const;
  // Blocks until the listing started last is done and fills the list with it now. For commands
  // that need the files listed before they go on, and for tests.
  void wait_until_listed();
  // Runs DONE once the listing started last has filled the list (now when none is under way).
  // Dropped when another folder is chosen first.
  void after_listing(std::function<void()> done);

 signals:
  // The folder shown has changed (set_root with another path).
  void root_changed();
  // The list has been filled with a listing of its folder.
  void listed();

 public:

  int item_count() const { return topLevelItemCount(); }
  QTreeWidgetItem* item(int index) const { return topLevelItem(index); }
  // The item's caption: the bare file name as native bytes.
  static std::string caption_of(const QTreeWidgetItem* item);
  // The file of the row of INDEX (any column) as it was listed: name, size, modification time.
  static FolderEntry entry_of(const QModelIndex& index);
  // The item of that caption, or nullptr.
  QTreeWidgetItem* find_caption(const std::string& caption) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Listing;
  // Starts listing the root on the worker; REFRESH keeps the selection when it fills the list.
  void start_listing(bool refresh);
  void fill(Listing& listing);
  void set_column_widths();
  void report_selection(const QItemSelection& selected, const QItemSelection& deselected);

  std::string root_;
  bool relisting_ = false;
  std::function<void()> after_listing_;
  std::unique_ptr<LatestRequest<Listing>> lister_;
};

}  // namespace velmora::toolkit
