// SPDX-License-Identifier: GPL-3.0-or-later
// The thumbnails made while the program runs, kept in memory within a bound of bytes: past it,
// the thumbnails looked at least recently go first. A file is known by its path, size and
// modification time, so a file that changes gets a new thumbnail. Used on the GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include <QPixmap>

namespace velmora::explorer {

class ThumbnailCache {
 public:
  // What a kept thumbnail is known by.
  static std::string key(const std::string& path, uintmax_t size, int64_t modified_ns);

  // A thumbnail, or a file of which none could be made (kept too, so it is not tried again).
  struct Entry {
    QPixmap pixmap;
    bool failed = false;
  };

  explicit ThumbnailCache(size_t max_bytes) : max_bytes_(max_bytes) {}

  // The entry of KEY, now the one looked at last; null when none is kept.
  const Entry* find(const std::string& key);
  // Keeps ENTRY under KEY, replacing one kept before, and lets the entries looked at least
  // recently go until the rest fits the bound. Returns the keys that went (KEY itself when its
  // entry alone is past the bound).
  std::vector<std::string> insert(const std::string& key, Entry entry);
  void clear();

  size_t bytes() const { return bytes_; }
  size_t size() const { return entries_.size(); }
  size_t max_bytes() const { return max_bytes_; }

  // What one entry costs against the bound: its pixels, its key and a fixed share for the rest.
  static size_t cost(const std::string& key, const Entry& entry);

 private:
  struct Kept {
    std::string key;
    Entry entry;
    size_t cost;
  };
  size_t max_bytes_;
  size_t bytes_ = 0;
  std::list<Kept> entries_;  // the one looked at last first
  std::unordered_map<std::string, std::list<Kept>::iterator> index_;
};

}  // namespace velmora::explorer
