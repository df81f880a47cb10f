// SPDX-License-Identifier: GPL-3.0-or-later
// The file list's thumbnail mode: a thumbnail beside each name, made on worker threads for the
// rows the list shows (and the page below them), decoded at a reduced scale, and kept for the
// run of the program in a cache of bounded size. Painting the list only looks the thumbnails
// up; a row whose thumbnail is not made yet shows a blank square meanwhile, and a file of which
// none can be made a generic file icon.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QIcon>
#include <QImage>
#include <QModelIndex>
#include <QObject>
#include <QSize>

#include "engine/settings.h"
#include "explorer/thumbnail_cache.h"
#include "toolkit/background_work.h"

namespace velmora::toolkit {
class TShellListView;
}

namespace velmora::explorer {

class ListThumbnails final : public QObject {
 public:
  // The box every thumbnail fits in, which is also the list's icon size in the mode.
  static constexpr int32_t kSide = 48;
  // About 3500 thumbnails of 48 x 48; past that the ones looked at least recently go.
  static constexpr size_t kCacheBytes = size_t{32} << 20;
  static constexpr int kThreads = 2;

  // Shows the thumbnails in LIST's first column while the mode is on; LIST owns this.
  explicit ListThumbnails(toolkit::TShellListView* list);
  ~ListThumbnails() override;

  // The mode on or off as SETTINGS say; when files load differently under them, every
  // thumbnail is made again.
  void apply(const engine::Settings& settings);
  bool on() const { return on_; }

  // What the row of INDEX shows now (painting asks): its thumbnail, the generic icon, or the
  // blank square while it is being made. Never waits for one.
  QIcon icon_for(const QModelIndex& index);
  // Whether the thumbnail of the row of INDEX is made (or known to be impossible).
  bool made(const QModelIndex& index);

  // Blocks until every row the list shows has its thumbnail or its generic icon (tests).
  void wait_until_made();

  const ThumbnailCache& cache() const { return cache_; }

 private:
  struct Made {
    std::string key;
    QImage image;  // null: none could be made
  };
  // What the workers of one set of settings share with the GUI thread.
  struct Shared {
    std::mutex mutex;
    std::set<std::string> started;  // keys being made or made and kept
    std::vector<Made> made;         // waiting for the GUI thread
  };

  std::string key_of(const QModelIndex& index, std::string* path) const;
  // The rows shown (then the page below) whose thumbnails are missing become the work waiting.
  void hand_over();
  void schedule_hand_over();
  // The thumbnails made so far into the cache, and the list repainted.
  void take_made();
  bool any_shown_missing();
  // The rows of the list from the first shown to one page below the last.
  std::vector<QModelIndex> rows_wanted() const;

  toolkit::TShellListView* list_;
  bool on_ = false;
  engine::Settings settings_;
  QSize plain_icon_size_;
  QIcon blank_;
  QIcon generic_;
  ThumbnailCache cache_{kCacheBytes};
  bool hand_over_scheduled_ = false;
  std::shared_ptr<Shared> shared_;
  toolkit::BackgroundWork work_{kThreads};  // last: its threads end before the members they use
};

}  // namespace velmora::explorer
