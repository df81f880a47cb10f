#include "picture/file_writer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

[[noreturn]] void throw_create_error(const std::string& path) {
  throw EFCreateError("Unable to create file \"" + path + "\"");
}

[[noreturn]] void throw_write_error() { throw EWriteError("Error while saving bitmap."); }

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
  static unsigned counter = 0;
  unsigned fallback = unsigned(::getpid()) * 2654435761u + ++counter * 40503u;
  std::string suffix(kSuffixLength, 'x');
  for (int i = 0; i < kSuffixLength; ++i) {
    unsigned v = size_t(i) < got ? random[i] : (fallback >> (i * 5));
    suffix[size_t(i)] = kAlphabet[v % (sizeof kAlphabet - 1)];
  }
  return suffix;
}

// Creates ".NAME.velmora-XXXXXX" beside PATH with O_EXCL. The mode 0666 goes through the
// process's umask (and the folder's default ACL), so the file gets the permissions a newly
// created file of PATH would get. Returns the descriptor and sets *temporary; throws
// EFCreateError.
int create_temporary(const std::string& path, std::string* temporary) {
  std::string folder, name;
  split_path(path, &folder, &name);
  const size_t fixed = 1 + sizeof kTemporaryMark - 1 + kSuffixLength;
  if (name.size() + fixed > kMaxNameLength) name.resize(kMaxNameLength - fixed);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    *temporary = folder + "." + name + kTemporaryMark + random_suffix();
    int fd = ::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST && errno != EINTR) break;
  }
  throw_create_error(path);
}

// All of BYTES, through interruptions and partial writes; false when the file takes no more
// (a full disk, the file size limit, an I/O error).
bool write_all(int fd, std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left < kMaxPiece ? left : kMaxPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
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

}  // namespace

void write_file_replacing(const std::string& path, std::span<const uint8_t> bytes) {
  if (read_only_file(path)) throw_create_error(path);
  std::string temporary;
  int fd = create_temporary(path, &temporary);
  bool written = write_all(fd, bytes);
  // Flushed before the rename, so that after a crash the name holds the old file or the
  // complete new one, never a part.
  // EINVAL: a file system that cannot flush at all; what was written stands.
  if (written && ::fsync(fd) != 0 && errno != EINVAL) written = false;
  if (::close(fd) != 0) written = false;
  if (!written) {
    ::unlink(temporary.c_str());
    throw_write_error();
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw_create_error(path);
  }
}

}  // namespace velmora
