// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "picture/errors.h"

namespace velmora {
namespace {

// Longest file name the system accepts (NAME_MAX on the usual file systems).
constexpr size_t kMaxNameLength = 255;
constexpr char kTemporaryMark[] = ".velmora-";
constexpr int kSuffixLength = 6;
constexpr int kCreateAttempts = 100;
// One write call gives at most this much; larger pieces gain nothing.
constexpr size_t kMaxPiece = size_t{1} << 30;

// ERR is the errno of the failure (0: none to give); its text becomes the error's reason.
[[noreturn]] void throw_create_error(const std::string& path, int err) {
  throw EFCreateError("Unable to create file \"" + path + "\"", err ? std::strerror(err) : "");
}

[[noreturn]] void throw_write_error(int err) {
  throw EWriteError("Error while saving bitmap.", err ? std::strerror(err) : "");
}

// "FOLDER/" (empty for a bare name) and the name after it.
void split_path(const std::string& path, std::string* folder, std::string* name) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder->clear();
    *name = path;
  } else {
    *folder = path.substr(0, slash + 1);
    *name = path.substr(slash + 1);
  }
}

std::string random_suffix() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[kSuffixLength];
  size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += size_t(n);
  }
  // Without random bytes the name still differs per process and attempt; O_EXCL settles clashes.
  // The batch tool's workers share the counter.
  static std::atomic<unsigned> counter{0};
  unsigned fallback = unsigned(::getpid()) * 2654435761u + (counter.fetch_add(1) + 1) * 40503u;
  std::string suffix(kSuffixLength, 'x');
  for (int i = 0; i < kSuffixLength; ++i) {
    unsigned v = size_t(i) < got ? random[i] : (fallback >> (i * 5));
    suffix[size_t(i)] = kAlphabet[v % (sizeof kAlphabet - 1)];
  }
  return suffix;
}

// The name of PATH's temporary files without their random suffix: ".NAME.velmora-", NAME cut so
// that the whole name fits the system's limit. Sets *folder to "FOLDER/" (empty for a bare name).
std::string temporary_prefix(const std::string& path, std::string* folder) {
  std::string name;
  split_path(path, folder, &name);
  const size_t fixed = 1 + sizeof kTemporaryMark - 1 + kSuffixLength;
  if (name.size() + fixed > kMaxNameLength) name.resize(kMaxNameLength - fixed);
  return "." + name + kTemporaryMark;
}

// A writer holds an exclusive lock on its temporary file from its creation until it is in place,
// so a temporary file that nobody holds locked was left by a writer that was killed. Such files in
// FOLDER ("FOLDER/", empty for the current folder) are removed here, each while holding its lock,
// so that no live writer's file is ever touched. Best effort: whatever cannot be opened or listed
// stays.
void remove_stale_temporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  constexpr size_t kMarkLength = sizeof kTemporaryMark - 1;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() > 1 + kMarkLength + kSuffixLength && name[0] == '.' &&
        name.substr(name.size() - kSuffixLength - kMarkLength, kMarkLength) == kTemporaryMark) {
      stale.emplace_back(name);
    }
  }
  ::closedir(dir);
  for (const std::string& name : stale) {
    const std::string candidate = folder + name;
    int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlink(candidate.c_str());
    }
    ::close(fd);
  }
}

// Sweeps FOLDER for stale temporary files the first time this process writes into it: reading
// a whole folder for every file written would make a large batch into one folder quadratic.
// Temporary files without a name (O_TMPFILE) leave nothing behind; this is for those a writer
// without them left, and those of earlier programs.
void sweep_once(const std::string& folder) {
  struct stat st;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return;
  // By its name as well: a folder removed and another made gets its number again.
  static std::mutex mutex;
  static std::set<std::tuple<dev_t, ino_t, std::string>> swept;
  static pid_t owner = 0;
  {
    std::lock_guard lock(mutex);
    // A process made by fork is another run, with folders of its own to sweep.
    if (owner != ::getpid()) {
      swept.clear();
      owner = ::getpid();
    }
    if (!swept.insert({st.st_dev, st.st_ino, folder}).second) return;
  }
  remove_stale_temporaries(folder);
}

// Creates ".NAME.velmora-XXXXXX" beside PATH with O_EXCL and locks it (see
// remove_stale_temporaries). The mode 0666 goes through the process's umask (and the folder's
// default ACL), so the file gets the permissions a newly created file of PATH would get. Returns
// the descriptor and sets *temporary; throws EFCreateError.
int create_temporary(const std::string& path, std::string* temporary) {
  std::string folder;
  const std::string prefix = temporary_prefix(path, &folder);
  int err = 0;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    *temporary = folder + prefix + random_suffix();
    int fd = ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      err = errno;
      if (err != EEXIST && err != EINTR) break;
      continue;
    }
    // Another save may be removing stale files of this name and have taken the lock between the
    // open and here: it then removes this file as well. Waiting for the lock and checking that
    // the file still has its name settles it; a removed file is left for a new one.
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat st;
    if (locked == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    err = locked != 0 ? errno : 0;
    ::close(fd);
    if (locked != 0) {
      ::unlink(temporary->c_str());
      break;
    }
  }
  throw_create_error(path, err);
}

// A temporary file without a name in FOLDER, locked like a named one; -1 with errno set when
// none can be had.
int create_unnamed(const std::string& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Whether an O_TMPFILE failure says only that the file system (or the system) has none: the
// writer then names its temporary file instead.
bool no_unnamed_files(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// Gives the unnamed file FD the name TARGET, which must be free: through /proc's link to it, or
// where /proc is missing, by the descriptor itself. 0 or the error (EEXIST when taken).
int link_unnamed(int fd, const std::string& target) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int err = errno;
  if (err != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return err;
  return ::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Puts the complete unnamed file FD in place at PATH: under a free temporary name first and then
// renamed over PATH when REPLACE, straight at PATH otherwise (which fails if it is taken). 0 or
// the error; on failure nothing of FD keeps a name.
int put_unnamed_in_place(int fd, const std::string& path, bool replace) {
  if (!replace) return link_unnamed(fd, path);
  std::string folder;
  const std::string prefix = temporary_prefix(path, &folder);
  int err = EEXIST;
  for (int attempt = 0; attempt < kCreateAttempts && err == EEXIST; ++attempt) {
    const std::string temporary = folder + prefix + random_suffix();
    err = link_unnamed(fd, temporary);
    if (err != 0) continue;
    if (::rename(temporary.c_str(), path.c_str()) == 0) return 0;
    err = errno;
    ::unlink(temporary.c_str());
    return err;
  }
  return err;
}

// All of BYTES, through interruptions and partial writes; false when the file takes no more
// (a full disk, the file size limit, an I/O error).
// Sets *err to the system's reason.
bool write_all(int fd, std::span<const uint8_t> bytes, int* err) {
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left < kMaxPiece ? left : kMaxPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    if (n == 0) {
      *err = ENOSPC;  // a write that takes nothing: the device is full
      return false;
    }
    p += n;
    left -= size_t(n);
  }
  return true;
}

// A file of that name which cannot be opened for writing (read-only: no write permission for
// anyone, or none for this process) cannot be replaced either: the rename would get past the
// protection, since it needs only the folder's permission.
bool read_only_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

// Moves TEMPORARY to PATH unless something is there: atomically where the file system can
// (renameat2), else by a hard link, which fails the same way on a taken name. 0 or the error.
int move_into_free_name(const std::string& temporary, const std::string& path) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(temporary.c_str(), path.c_str()) != 0) return errno;
  ::unlink(temporary.c_str());
  return 0;
}

// Writes BYTES into FD and flushes them; false with *ERR set when the file takes fewer or cannot
// be flushed.
bool write_and_flush(int fd, std::span<const uint8_t> bytes, int* err) {
  if (!write_all(fd, bytes, err)) return false;
  // Flushed before the file gets its name, so that after a crash the name holds the old file or
  // the complete new one, never a part.
  // EINVAL: a file system that cannot flush at all; what was written stands.
  if (::fsync(fd) != 0 && errno != EINVAL) {
    *err = errno;
    return false;
  }
  return true;
}

void write_file(const std::string& path, std::span<const uint8_t> bytes, bool replace) {
  if (replace && read_only_file(path)) throw_create_error(path, EACCES);
  std::string folder, name;
  split_path(path, &folder, &name);
  sweep_once(folder);
  // A temporary file without a name: whatever becomes of this process, nothing of it stays
  // behind until it is complete and linked in place.
  if (int fd = create_unnamed(folder); fd >= 0 || !no_unnamed_files(errno)) {
    if (fd < 0) throw_create_error(path, errno);
    int err = 0;
    if (!write_and_flush(fd, bytes, &err)) {
      ::close(fd);
      throw_write_error(err);
    }
    err = put_unnamed_in_place(fd, path, replace);
    ::close(fd);
    if (err != 0) throw_create_error(path, err);
    return;
  }
  std::string temporary;
  int fd = create_temporary(path, &temporary);
  int err = 0;
  bool written = write_all(fd, bytes, &err);
  // Flushed before the rename, so that after a crash the name holds the old file or the
  // complete new one, never a part.
  // EINVAL: a file system that cannot flush at all; what was written stands.
  if (written && ::fsync(fd) != 0 && errno != EINVAL) {
    err = errno;
    written = false;
  }
  if (!written) {
    ::unlink(temporary.c_str());
    ::close(fd);
    throw_write_error(err);
  }
  // Renamed while still locked: until then the file is a live writer's.
  err = replace ? (::rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno)
                : move_into_free_name(temporary, path);
  if (err != 0) {
    ::unlink(temporary.c_str());
    ::close(fd);
    throw_create_error(path, err);
  }
  // The data was flushed and is in place under its name; closing releases the lock.
  ::close(fd);
}

}  // namespace

void write_file_replacing(const std::string& path, std::span<const uint8_t> bytes) {
  write_file(path, bytes, true);
}

void write_new_file(const std::string& path, std::span<const uint8_t> bytes) {
  write_file(path, bytes, false);
}

}  // namespace velmora
