// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/file_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::batch {
namespace {

// Standard input when SOURCE is "-", otherwise the name in single quotes, so "a.txt" reads 'a.txt'
// in messages.
std::string shown_name(const std::string& source) {
  return source == "-" ? std::string("standard input") : "'" + source + "'";
}

// Every message starts with the option and the list, as in "--files-from: 'a.txt': No such file or
// directory".
[[noreturn]] void fail(const std::string& source, const std::string& what) {
  throw FileListError("--files-from: " + shown_name(source) + ": " + what);
}

// The whole of FD, read until its end.
bool read_all(int fd, std::string* bytes) {
  // Reads in 64 KiB pieces until read returns 0. A read cut short by a signal is tried again, and
  // any other failure returns false with errno left for the caller.
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes->append(buffer, size_t(n));
  }
}

}  // namespace

std::vector<std::string> split_file_list(std::string_view bytes, bool nul_separated,
                                         const std::string& source) {
  const char separator = nul_separated ? '\0' : '\n';
  std::vector<std::string> names;
  size_t line = 0;
  while (!bytes.empty()) {
    ++line;
    const size_t end = bytes.find(separator);
    const std::string_view name = bytes.substr(0, end);
    if (!nul_separated && name.find('\0') != std::string_view::npos) {
      fail(source, "line " + std::to_string(line) +
                       " holds a NUL byte (give -0 for names separated by NUL, as find -print0 "
                       "writes them)");
    }
    if (!name.empty()) names.emplace_back(name);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return names;
}

std::vector<std::string> read_file_list(const std::string& source, bool nul_separated) {
  std::string bytes;
  if (source == "-") {
    if (!read_all(STDIN_FILENO, &bytes)) fail(source, std::strerror(errno));
  } else {
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(source, std::strerror(errno));
    const bool read = read_all(fd, &bytes);
    // Kept before close, which may itself set errno.
    const int read_errno = errno;
    ::close(fd);
    if (!read) fail(source, std::strerror(read_errno));
  }
  return split_file_list(bytes, nul_separated, source);
}

}  // namespace velmora::batch
