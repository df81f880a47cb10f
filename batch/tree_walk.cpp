// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/tree_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "batch/batch_options.h"
#include "picture/formats.h"

namespace velmora::batch {
namespace {

struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  // Stays false when out_dir is not given, is missing or is not a folder, and then no folder is
  // passed over.
  bool known = false;
};

FolderId folder_id(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return {st.st_dev, st.st_ino, true};
}

void walk(const std::string& folder, const std::string& subfolder, const FolderId& out,
          std::vector<Input>& inputs, std::vector<std::string>* unreadable) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    // errno is read straight after opendir fails, before any other call can change it.
    unreadable->push_back("'" + folder + "' cannot be read as a folder (" + std::strerror(errno) +
                          ")");
    return;
  }
  std::vector<std::string> files, folders;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // Also passes over "." and "..", which would otherwise walk the same folder again or its
    // parent.
    if (name.empty() || name[0] == '.') continue;
    const std::string path = folder + "/" + name;
    struct stat lst;
    // lstat does not follow a link, so a link to a folder is not taken for a folder here. An entry
    // that vanished meanwhile is passed over.
    if (::lstat(path.c_str(), &lst) != 0) continue;
    if (S_ISDIR(lst.st_mode)) {
      // Compared by device and inode, so the out folder is passed over whichever path leads to it.
      if (out.known && lst.st_dev == out.dev && lst.st_ino == out.ino) continue;
      folders.push_back(name);
    } else if (find_format(extract_extension(name)) != nullptr) {
      // A link to a file, a pipe or a device is listed: the load reads only regular files and
      // says so for the others.
      struct stat st;
      // A link that cannot be followed is still listed, and the load reports it.
      if (S_ISLNK(lst.st_mode) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      files.push_back(name);
    }
  }
  ::closedir(dir);
  std::sort(files.begin(), files.end());
  // Sorted by std::string's byte order, so the listing does not depend on readdir's order.
  std::sort(folders.begin(), folders.end());
  for (const std::string& name : files) inputs.push_back({folder + "/" + name, subfolder});
  for (const std::string& name : folders) {
    // Walking "photos" gives subfolder "2023" for photos/2023 and "2023/june" for
    // photos/2023/june.
    walk(folder + "/" + name, subfolder.empty() ? name : subfolder + "/" + name, out, inputs,
         unreadable);
  }
}

}  // namespace

std::vector<Input> expand_inputs(const std::vector<std::string>& files, bool recursive,
                                 const std::string& out_dir, std::vector<std::string>* unreadable) {
  std::vector<Input> inputs;
  const FolderId out = out_dir.empty() ? FolderId{} : folder_id(out_dir);
  for (const std::string& file : files) {
    struct stat st;
    // Without -r, or when stat fails, the path is listed as given, and its load reports what it
    // is.
    if (recursive && ::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::string folder = file;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      walk(folder, "", out, inputs, unreadable);
    } else {
      inputs.push_back({file, ""});
    }
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    inputs[i].place = i;
    // Set after every folder is expanded, so place and whole describe the whole list that --shard
    // later cuts.
    inputs[i].whole = inputs.size();
  }
  return inputs;
}

}  // namespace velmora::batch
