// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/memory_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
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

// The input files mapped now, for the SIGBUS handler: [begin, end) of each, 0 in a free slot. A
// slot is claimed by a compare-and-swap on begin and published by storing end.
constexpr int kGuardedSlots = 64;
struct GuardedRange {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
};
GuardedRange g_guarded[kGuardedSlots];
struct sigaction g_previous_sigbus;
uintptr_t g_page_size = 4096;  // read once before the handler is installed

// A read past the end of a mapped input file that shrank: the page becomes a page of zeros and
// the read goes on. Any other SIGBUS is the previous handler's (by default, the end of the
// process). Only async-signal-safe calls here: lock-free atomics, mmap, sigaction.
void on_sigbus(int signal_number, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardedRange& r : g_guarded) {
    const uintptr_t begin = r.begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= r.end.load(std::memory_order_acquire)) continue;
    const uintptr_t page = address & ~(g_page_size - 1);
    if (::mmap(reinterpret_cast<void*>(page), size_t(g_page_size), PROT_READ,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      return;
    }
    break;
  }
  if (g_previous_sigbus.sa_flags & SA_SIGINFO) {
    g_previous_sigbus.sa_sigaction(signal_number, info, context);
  } else if (g_previous_sigbus.sa_handler != SIG_DFL && g_previous_sigbus.sa_handler != SIG_IGN) {
    g_previous_sigbus.sa_handler(signal_number);
  } else {
    // Back to the default: the faulting read runs again and ends the process as it would have.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGBUS, &dfl, nullptr);
  }
}

void install_sigbus_guard() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_page_size = uintptr_t(::sysconf(_SC_PAGESIZE));
    struct sigaction sa = {};
    sa.sa_sigaction = on_sigbus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &g_previous_sigbus);
  });
}

}  // namespace

InputFileMapping::InputFileMapping(int fd, size_t size) {
  if (size == 0) return;
  install_sigbus_guard();
  for (int i = 0; i < kGuardedSlots && slot_ < 0; ++i) {
    uintptr_t expected = 0;
    // A placeholder that no address matches until end is stored.
    if (g_guarded[i].begin.compare_exchange_strong(expected, UINTPTR_MAX)) slot_ = i;
  }
  if (slot_ < 0) return;
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) {
    g_guarded[slot_].begin.store(0, std::memory_order_release);
    slot_ = -1;
    return;
  }
  data_ = data;
  size_ = size;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  g_guarded[slot_].end.store(begin + size, std::memory_order_release);
  g_guarded[slot_].begin.store(begin, std::memory_order_release);
}

InputFileMapping::~InputFileMapping() {
  if (!data_) return;
  g_guarded[slot_].begin.store(0, std::memory_order_release);
  g_guarded[slot_].end.store(0, std::memory_order_release);
  ::munmap(data_, size_);
}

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
