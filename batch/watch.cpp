// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "batch/output_plan.h"
#include "picture/formats.h"

namespace velmora::batch {
namespace {

using Clock = std::chrono::steady_clock;

// The most files one round takes: a burst is run in rounds of this many, so that what a round
// holds (its plan and outcomes) stays small however many files arrive at once.
constexpr size_t kRoundFiles = 256;
// How long a file closed after writing stays unchanged before it is taken: long enough to see a
// writer that closes and at once opens the file again, too short for anyone to notice.
constexpr auto kClosedGrace = std::chrono::milliseconds(100);
// How often the stop request is looked at while nothing happens.
constexpr int kIdlePollMs = 200;

constexpr uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY |
                                   IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR | IN_EXCL_UNLINK;

struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FolderId&) const = default;
};

bool folder_id(const std::string& path, FolderId* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

// A file's state when it was taken, so that a rescan after lost events does not take it again
// unless it changed.
struct FileStamp {
  off_t size = -1;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

struct Pending {
  std::string subfolder;
  Clock::time_point last;
  bool closed = false;  // closed after writing or moved in: taken after kClosedGrace
};

struct Folder {
  std::string path;
  std::string subfolder;
};

// Whether NAME is one the watch takes: not hidden (writers' and the safe writer's temporary
// files are), with the extension of a picture format.
bool takes_name(const std::string& name) {
  return !name.empty() && name[0] != '.' && find_format(extract_extension(name)) != nullptr;
}

std::string join(const std::string& a, const std::string& b) {
  return b.empty() ? a : a + "/" + b;
}

// Moves FROM into DIR/SUBFOLDER, never over a file there: "NAME (2).EXT" and so on when the name
// is taken. The reason it could not, empty on success.
std::string move_into(const std::string& from, const std::string& dir, const std::string& subfolder) {
  const std::string folder = join(dir, subfolder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec.message();
  const std::string name = file_name_of(from);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int n = 1; n < 10000; ++n) {
    const std::string to =
        folder + "/" + (n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EEXIST) return std::strerror(errno);
  }
  return "every name is taken";
}

class Watcher {
 public:
  Watcher(const BatchOptions& options, const std::atomic<int>& stop, const RunStreams& streams)
      : options_(options), stop_(stop), streams_(streams),
        settle_(std::chrono::milliseconds(options.watch.settle_ms)) {}
  ~Watcher() {
    if (fd_ >= 0) ::close(fd_);
  }

  RunSummary run() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) throw UsageError(std::string("--watch: ") + std::strerror(errno));
    std::string root = options_.watch.dir;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    FolderId root_id;
    if (!folder_id(root, &root_id)) throw UsageError("--watch: '" + root + "' is no folder");
    for (const std::string* dir :
         {&options_.out_dir, &options_.watch.done_dir, &options_.watch.failed_dir}) {
      // Made now, so that a folder made later inside the watched one is not taken for a new
      // folder to watch, whose originals would come round again.
      std::error_code ec;
      if (!dir->empty()) std::filesystem::create_directories(*dir, ec);
      FolderId id;
      if (dir->empty() || !folder_id(*dir, &id)) continue;
      if (id == root_id) {
        throw UsageError("--watch: '" + *dir + "' is the watched folder itself; give another");
      }
      excluded_.push_back(id);
    }
    // The watches first, then the files already there: a file that arrives in between is seen
    // both ways and taken once.
    if (!add_folder(root, "", !options_.watch.only_new, true)) {
      throw UsageError("--watch: '" + root + "' cannot be watched: " + std::strerror(errno));
    }
    // From here on nothing that arrives is missed: said, for a person and for a script that
    // waits to put files there.
    std::fprintf(streams_.err, "velmora-batch: watching '%s' (Ctrl+C ends)\n", root.c_str());
    std::fflush(streams_.err);
    while (stop_.load() == 0) {
      read_events();
      std::vector<std::pair<std::string, std::string>> due = take_due();
      if (!due.empty()) {
        run_round(due);
        continue;
      }
      poll_once(fd_, next_wait_ms());
    }
    return summary_;
  }

 private:
  // Adds the watch of PATH (and with -r of the folders below it); with SCAN, its files are
  // pending, closed when CLOSED (they were there before the watch), else settling (they may be
  // being written). False when PATH cannot be watched.
  bool add_folder(const std::string& path, const std::string& subfolder, bool scan, bool closed) {
    FolderId id;
    if (!folder_id(path, &id)) return false;
    for (const FolderId& x : excluded_) {
      if (x == id) return true;
    }
    const int wd = ::inotify_add_watch(fd_, path.c_str(), kFolderEvents);
    if (wd < 0) {
      if (!subfolder.empty()) {
        std::fprintf(streams_.err, "velmora-batch: %s: cannot be watched: %s\n", path.c_str(),
                     std::strerror(errno));
      }
      return false;
    }
    folders_[wd] = {path, subfolder};
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return true;
    std::vector<std::string> files, subfolders;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name.empty() || name[0] == '.') continue;
      struct stat st;
      const std::string full = path + "/" + name;
      if (::lstat(full.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) subfolders.push_back(name);
      else if (scan && takes_name(name)) files.push_back(name);
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end());
    std::sort(subfolders.begin(), subfolders.end());
    for (const std::string& name : files) {
      const std::string full = path + "/" + name;
      const auto h = handled_.find(full);
      if (h != handled_.end() && h->second == stamp_of(full)) continue;
      note(full, subfolder, closed);
    }
    if (options_.recursive) {
      for (const std::string& name : subfolders) {
        add_folder(path + "/" + name, join(subfolder, name), scan, closed);
      }
    }
    return true;
  }

  void note(const std::string& path, const std::string& subfolder, bool closed) {
    Pending& p = pending_[path];
    if (p.last == Clock::time_point{}) order_.push_back(path);
    p.subfolder = subfolder;
    p.last = Clock::now();
    p.closed = closed;
  }

  void read_events() {
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;  // EAGAIN: nothing more for now
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        at += ssize_t(sizeof(struct inotify_event) + e->len);
        handle(*e);
      }
    }
  }

  void handle(const struct inotify_event& e) {
    if (e.mask & IN_Q_OVERFLOW) {
      // Events were lost in a burst larger than the kernel's queue: every folder is looked at
      // again, and what is there and not yet taken is pending.
      const std::map<int, Folder> folders = folders_;
      for (const auto& [wd, folder] : folders) rescan(folder);
      return;
    }
    const auto f = folders_.find(e.wd);
    if (f == folders_.end()) return;
    if (e.mask & IN_IGNORED) {
      folders_.erase(f);
      return;
    }
    if (e.len == 0) return;
    const std::string name = e.name;
    const std::string path = f->second.path + "/" + name;
    if (e.mask & IN_ISDIR) {
      if (options_.recursive && (e.mask & (IN_CREATE | IN_MOVED_TO)) && name[0] != '.') {
        // Files may be being written into a new folder already: they settle.
        add_folder(path, join(f->second.subfolder, name), true, false);
      }
      return;
    }
    if (!takes_name(name)) return;
    if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
      pending_.erase(path);
    } else if (e.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
      note(path, f->second.subfolder, true);
    } else if (e.mask & (IN_CREATE | IN_MODIFY)) {
      note(path, f->second.subfolder, false);
    }
  }

  void rescan(const Folder& folder) {
    DIR* dir = ::opendir(folder.path.c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (!takes_name(name)) continue;
      const std::string full = folder.path + "/" + name;
      const auto h = handled_.find(full);
      if (h != handled_.end() && h->second == stamp_of(full)) continue;
      if (!pending_.count(full)) note(full, folder.subfolder, false);
    }
    ::closedir(dir);
  }

  // The pending files whose time has come, at most one round of them, in the order they were
  // first seen: (path, subfolder).
  std::vector<std::pair<std::string, std::string>> take_due() {
    std::vector<std::pair<std::string, std::string>> due;
    const Clock::time_point now = Clock::now();
    std::vector<std::string> later;
    std::set<std::string_view> kept;
    for (std::string& path : order_) {
      const auto p = pending_.find(path);
      if (p == pending_.end()) continue;  // gone, or taken already
      const auto wait = p->second.closed ? std::min<Clock::duration>(kClosedGrace, settle_) : settle_;
      if (due.size() < kRoundFiles && now - p->second.last >= wait) {
        due.emplace_back(path, p->second.subfolder);
        pending_.erase(p);
      } else if (kept.insert(p->first).second) {
        later.push_back(std::move(path));
      }
    }
    order_ = std::move(later);
    return due;
  }

  int next_wait_ms() const {
    if (pending_.empty()) return kIdlePollMs;
    const Clock::time_point now = Clock::now();
    Clock::duration soonest = std::chrono::milliseconds(kIdlePollMs);
    for (const auto& [path, p] : pending_) {
      const auto wait = p.closed ? std::min<Clock::duration>(kClosedGrace, settle_) : settle_;
      soonest = std::min(soonest, std::max<Clock::duration>(p.last + wait - now, Clock::duration(0)));
    }
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(soonest).count()) + 1;
  }

  void run_round(const std::vector<std::pair<std::string, std::string>>& due) {
    BatchOptions round = options_;
    std::vector<Input> inputs;
    for (const auto& [path, subfolder] : due) {
      inputs.push_back({path, subfolder});
      round.files.push_back(path);
      handled_[path] = stamp_of(path);
    }
    std::vector<FileEnd> ends(due.size(), FileEnd::kFailed);
    try {
      const auto planned = plan_outputs(inputs, round, &stop_);
      prepare_out_dir(round.out_dir);
      prepare_subfolders(planned, round.out_dir);
      std::vector<FileEnd> size_ends;
      for (size_t k = 0; k < round.sizes.size(); ++k) {
        const RunSummary one = run_batch(round, round.sizes[k], planned[k], stop_, streams_, &size_ends);
        add(one);
        for (size_t i = 0; i < due.size(); ++i) {
          // A file is done when every size is; one failed size fails it.
          if (k == 0 || ends[i] == FileEnd::kDone ||
              (ends[i] == FileEnd::kNotDone && size_ends[i] == FileEnd::kFailed)) {
            ends[i] = size_ends[i];
          }
        }
      }
    } catch (const std::exception& e) {
      // A round the checks refuse (two outputs of one name, a destination that cannot be made)
      // fails its files, each said once.
      for (const auto& [path, subfolder] : due) {
        std::fprintf(streams_.err, "velmora-batch: %s: %s\n", path.c_str(), e.what());
      }
      summary_.total += due.size();
      summary_.failed += due.size();
      std::fill(ends.begin(), ends.end(), FileEnd::kFailed);
    }
    for (size_t i = 0; i < due.size(); ++i) {
      const std::string& dir = ends[i] == FileEnd::kDone     ? options_.watch.done_dir
                               : ends[i] == FileEnd::kFailed ? options_.watch.failed_dir
                                                             : std::string();
      if (dir.empty()) continue;
      const std::string error = move_into(due[i].first, dir, due[i].second);
      if (!error.empty()) {
        std::fprintf(streams_.err, "velmora-batch: %s: cannot be moved into '%s': %s\n",
                     due[i].first.c_str(), dir.c_str(), error.c_str());
      }
      handled_.erase(due[i].first);
    }
    std::fflush(streams_.out);
    std::fflush(streams_.err);
  }

  void add(const RunSummary& one) {
    summary_.total += one.total;
    summary_.succeeded += one.succeeded;
    summary_.failed += one.failed;
    summary_.not_done += one.not_done;
    summary_.skipped += one.skipped;
  }

  static void poll_once(int fd, int timeout_ms);

  const BatchOptions& options_;
  const std::atomic<int>& stop_;
  const RunStreams& streams_;
  const Clock::duration settle_;
  int fd_ = -1;
  std::map<int, Folder> folders_;
  std::vector<FolderId> excluded_;
  std::map<std::string, Pending> pending_;
  std::vector<std::string> order_;  // pending paths in the order first seen (may hold gone ones)
  std::map<std::string, FileStamp> handled_;
  RunSummary summary_;
};

void Watcher::poll_once(int fd, int timeout_ms) {
  struct pollfd p = {fd, POLLIN, 0};
  ::poll(&p, 1, timeout_ms);  // a signal ends the wait early: the loop looks at the stop request
}

}  // namespace

RunSummary watch_folder(const BatchOptions& options, const std::atomic<int>& stop,
                        const RunStreams& streams) {
  Watcher watcher(options, stop, streams);
  return watcher.run();
}

}  // namespace velmora::batch
