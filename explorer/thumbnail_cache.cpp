// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/thumbnail_cache.h"

#include <utility>

namespace velmora::explorer {

namespace {

// The list node, the index entry and the pixmap's own object, roughly.
constexpr size_t kEntryOverhead = 128;

}  // namespace

// Example: size 2048, time 17, path "/a:b" gives "2048:17:/a:b". The first two colons always end
// the numbers.
std::string ThumbnailCache::key(const std::string& path, uintmax_t size, int64_t modified_ns) {
  // The path last: the numbers before it cannot run into it.
  return std::to_string(size) + ":" + std::to_string(modified_ns) + ":" + path;
}

size_t ThumbnailCache::cost(const std::string& key, const Entry& entry) {
  const QPixmap& p = entry.pixmap;
  // depth/8 bytes per pixel: 100×80 at depth 32 is 32000 bytes. A null pixmap, as in a failed
  // entry, costs only its key and the overhead.
  const size_t pixels = p.isNull() ? 0 : size_t(p.width()) * size_t(p.height()) * size_t(p.depth() / 8);
  return pixels + key.size() + kEntryOverhead;
}

const ThumbnailCache::Entry* ThumbnailCache::find(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // splice moves the node without invalidating the iterator that index_ holds.
  entries_.splice(entries_.begin(), entries_, it->second);
  return &it->second->entry;
}

std::vector<std::string> ThumbnailCache::insert(const std::string& key, Entry entry) {
  // The old entry's cost is taken off first, so bytes_ stays the sum of what is kept.
  if (auto it = index_.find(key); it != index_.end()) {
    bytes_ -= it->second->cost;
    entries_.erase(it->second);
    index_.erase(it);
  }
  const size_t c = cost(key, entry);
  entries_.push_front({key, std::move(entry), c});
  index_[key] = entries_.begin();
  bytes_ += c;
  std::vector<std::string> gone;
  // The new entry is at the front, so it goes last; alone past the bound, it goes too.
  while (bytes_ > max_bytes_ && !entries_.empty()) {
    Kept& last = entries_.back();
    bytes_ -= last.cost;
    gone.push_back(last.key);
    // Erased from the index before pop_back destroys the key it is looked up by.
    index_.erase(last.key);
    entries_.pop_back();
  }
  return gone;
}

void ThumbnailCache::clear() {
  entries_.clear();
  index_.clear();
  bytes_ = 0;
}

}  // namespace velmora::explorer
