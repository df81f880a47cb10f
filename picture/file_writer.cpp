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
#include <string_view>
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

// A writer holds an exclusive lock on its temporary file from its creation until the rename, so
// a temporary file that nobody holds locked was left by a writer that was killed. Such files of
// PATH's name are removed here, each while holding its lock, so that no live writer's file is
// ever touched. Best effort: whatever cannot be opened or listed stays.
void remove_stale_temporaries(const std::string& path) {
  std::string folder;
  const std::string prefix = temporary_prefix(path, &folder);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.size() == prefix.size() + kSuffixLength && name.substr(0, prefix.size()) == prefix) {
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

void write_file(const std::string& path, std::span<const uint8_t> bytes, bool replace) {
  if (replace && read_only_file(path)) throw_create_error(path, EACCES);
  remove_stale_temporaries(path);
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
