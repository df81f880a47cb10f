// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/start_paths.h"

#include <sys/stat.h>

#include <filesystem>

#include "explorer/unit1.h"

namespace velmora::explorer {
namespace {

// PATH made absolute and lexically normal, without a trailing "/" (but "/" itself).
std::string absolute_of(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  // When the absolute form cannot be had, the path as given is normalised instead, so a relative
  // path then stays relative.
  if (ec) p = path;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// stat follows symbolic links, so a link to a folder counts as a folder here.
bool is_folder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Any stat failure counts as absent, including one refused by permissions.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

StartPaths start_paths(const std::vector<std::string>& args) {
  StartPaths start;
  // A folder counts only when it is the only argument; among several arguments it is ignored
  // below. With no arguments the folder stays empty, and open_start_paths then does nothing.
  if (args.size() == 1 && is_folder(args[0])) {
    start.folder = absolute_of(args[0]);
    return start;
  }
  for (const std::string& arg : args) {
    if (!exists(arg)) {
      start.ignored.push_back(arg + ": no such file or folder");
      continue;
    }
    if (is_folder(arg)) {
      start.ignored.push_back(arg + ": a folder among files");
      continue;
    }
    const std::string full = absolute_of(arg);
    // Example: "/home/u/b.png" gives folder "/home/u" and name "b.png"; "/a.png" has its slash at
    // 0, so the folder is "/".
    const size_t slash = full.rfind('/');
    const std::string folder = slash == 0 ? "/" : full.substr(0, slash);
    // The first file that gets this far fixes the folder, and later files must match it exactly as
    // normalised strings.
    if (start.folder.empty()) start.folder = folder;
    if (folder != start.folder) {
      start.ignored.push_back(arg + ": not in the folder of the first file");
      continue;
    }
    start.names.push_back(full.substr(slash + 1));
  }
  return start;
}

void open_start_paths(TForm_main& window, const StartPaths& start) {
  if (start.folder.empty()) return;
  toolkit::TShellTreeView& tree = *window.ShellTreeView1;
  // The deepest top-level node the folder lies in: the home folder's, else "/".
  QTreeWidgetItem* node = nullptr;
  size_t depth = 0;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = tree.topLevelItem(i);
    const std::string root = toolkit::TShellTreeView::path_of(top);
    // Matching on root + "/" keeps "/home/user2" out of "/home/user". Of several roots that hold
    // the folder, the longest wins.
    const bool inside = start.folder == root ||
                        (root == "/" ? true : start.folder.rfind(root + "/", 0) == 0);
    if (inside && (!node || root.size() > depth)) {
      node = top;
      depth = root.size();
    }
  }
  bool reached = node != nullptr;
  if (node) {
    const std::string root = toolkit::TShellTreeView::path_of(node);
    // Example: folder "/home/u/pics/trips" under root "/home/u" leaves "/pics/trips", and after
    // the leading slash it is walked as "pics", then "trips".
    std::string rest = start.folder.substr(root == "/" ? 1 : root.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string name = rest.substr(0, slash);
      rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
      // The node is expanded before the lookup, so that its children are listed when they are
      // searched.
      tree.expand_node(node);
      QTreeWidgetItem* child = tree.child_named(node, name);
      if (!child) {
        // A name the tree does not show ends the walk, and the list is given the folder directly
        // instead.
        reached = false;
        break;
      }
      node = child;
    }
  }
  if (reached) {
    tree.setCurrentItem(node);
    tree.scrollToItem(node);
  } else {
    window.ShellListView1->set_root(start.folder);
  }
  // The names are copied into the callback, which runs once listing is done, after START may be
  // gone.
  const std::vector<std::string> names = start.names;
  toolkit::TShellListView* list = window.ShellListView1;
  list->after_listing([list, names] {
    list->clearSelection();
    // Selected in reverse, so that the first file given is selected last and becomes the current,
    // previewed item; names not found are passed over.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      if (QTreeWidgetItem* item = list->find_caption(*name)) {
        list->setCurrentItem(item, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list->scrollToItem(item);
      }
    }
  });
}

}  // namespace velmora::explorer
