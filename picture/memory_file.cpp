// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/memory_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "picture/errors.h"

namespace velmora {
namespace {

constexpr unsigned kSealedSize = F_SEAL_SHRINK | F_SEAL_GROW;

struct Mapping {
  void* data;
  size_t size;
};

void unmap(void* owner) noexcept {
  auto* m = static_cast<Mapping*>(owner);
  ::munmap(m->data, m->size);
  delete m;
}

// DATA, a mapping of SIZE bytes, as a buffer that unmaps it when it is freed; unmaps it and
// throws EOutOfMemory when the buffer's bookkeeping cannot be had.
PixelBuffer buffer_of_mapping(void* data, size_t size, const char* format) {
  auto* owner = new (std::nothrow) Mapping{data, size};
  if (!owner) {
    ::munmap(data, size);
    throw_out_of_memory(format);
  }
  return PixelBuffer::adopt(static_cast<uint8_t*>(data), size, unmap, owner);
}

FileDescriptor new_memory_file(const char* name, const char* format) {
  FileDescriptor fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.valid()) throw_out_of_memory(format);
  return fd;
}

}  // namespace

FileDescriptor memory_file_of(ByteView data, const char* format) {
  FileDescriptor fd = new_memory_file("velmora-input", format);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_out_of_memory(format);  // the memory for the file's pages ran out
    done += size_t(n);
  }
  // The reader has no business changing what it was given.
  ::fcntl(fd.get(), F_ADD_SEALS, kSealedSize | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

WritableMemoryFile make_memory_file(size_t size, const char* format) {
  WritableMemoryFile file;
  file.fd = new_memory_file("velmora-raster", format);
  if (size == 0 || size > size_t(INT64_MAX) || ::ftruncate(file.fd.get(), off_t(size)) != 0) {
    throw_out_of_memory(format);
  }
  // Populated at once, like the mappings below: the whole raster is written.
  void* data =
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, file.fd.get(), 0);
  if (data == MAP_FAILED) throw_out_of_memory(format);
  file.pixels = buffer_of_mapping(data, size, format);
  return file;
}

PixelBuffer adopt_memory_file(int fd, size_t size, const char* format) {
  struct stat st;
  if (size == 0 || ::fcntl(fd, F_ADD_SEALS, kSealedSize) != 0 ||
      (unsigned(::fcntl(fd, F_GET_SEALS)) & kSealedSize) != kSealedSize || ::fstat(fd, &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_size < 0 || uint64_t(st.st_size) != size) {
    return {};
  }
  // Populated at once: one call maps every page the other process wrote, where touching them
  // one by one would fault once every 4 KB.
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) {
    if (errno == ENOMEM) throw_out_of_memory(format);
    return {};
  }
  return buffer_of_mapping(data, size, format);
}

ReadOnlyMapping::ReadOnlyMapping(int fd, const char* format, const char* what) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) throw_invalid(format, what);
  size_ = size_t(st.st_size);
  if (size_ == 0) return;
  // Populated at once: the decoder reads the whole file.
  data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (data_ == MAP_FAILED) {
    data_ = nullptr;
    throw_invalid(format, what);
  }
}

ReadOnlyMapping::~ReadOnlyMapping() {
  if (data_) ::munmap(data_, size_);
}

}  // namespace velmora
