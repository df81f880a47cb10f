// SPDX-License-Identifier: GPL-3.0-or-later
// Memory files: anonymous files in memory (memfd) that two processes map, so that bytes made by
// one are read by the other without a copy through a pipe. A picture decoded in another process
// is written into one there and mapped here as its raster's buffer; the file to decode goes the
// other way. Also the mapping of a picture file on disk that a decoder reads (InputFileMapping).
#pragma once

#include <cstddef>

#include "picture/file_descriptor.h"
#include "picture/raster.h"

namespace velmora {

// A memory file holding a copy of DATA, for another process to map (map_read_only). Throws
// EOutOfMemory("FORMAT: out of memory") when it cannot be made or filled.
FileDescriptor memory_file_of(ByteView data, const char* format);

// A new memory file of SIZE bytes (at least 1), and the buffer that maps it for writing; the
// mapping is released with the buffer, the file lives on while a descriptor or mapping of it
// does. Throws EOutOfMemory("FORMAT: out of memory").
struct WritableMemoryFile {
  FileDescriptor fd;
  PixelBuffer pixels;
};
WritableMemoryFile make_memory_file(size_t size, const char* format);

// The memory file FD, filled by another process, as a writable buffer of exactly SIZE bytes (at
// least 1) that is released by unmapping it; FD may be closed afterwards. The file is sealed
// against shrinking and growing first, so that its pages cannot be taken away from under the
// mapping (which would end this process by SIGBUS when they are read). An empty buffer when FD
// is no such file, not of SIZE bytes, or cannot be mapped for writing; throws
// EOutOfMemory("FORMAT: out of memory") when the memory for the mapping cannot be had.
PixelBuffer adopt_memory_file(int fd, size_t size, const char* format);

// The bytes of the memory file FD, mapped read-only (a private mapping: writes by anyone else
// after this do not matter to a reader that is about to end). Released with the view's owner.
class ReadOnlyMapping {
 public:
  // Throws EInvalidGraphic("FORMAT: WHAT") when FD cannot be mapped.
  ReadOnlyMapping(int fd, const char* format, const char* what);
  ~ReadOnlyMapping();
  ReadOnlyMapping(const ReadOnlyMapping&) = delete;
  ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;
  ByteView bytes() const { return {static_cast<const uint8_t*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// A picture file on disk mapped read-only for a decoder, so that only the pages the decoder reads
// are ever read from disk and resident: a large file (a 3 GB sparse file named ".png") costs what
// its first bytes cost to refuse. Should another process shorten the file while it is mapped, the
// pages past its new end read as zeros (the decoder then sees a damaged file) instead of ending
// this process by SIGBUS.
class InputFileMapping {
 public:
  // Maps the SIZE bytes (at least 1) of the regular file FD. ok() is false when it cannot be
  // mapped or guarded (too many mappings at once): the caller then reads the file instead.
  InputFileMapping(int fd, size_t size);
  ~InputFileMapping();
  InputFileMapping(const InputFileMapping&) = delete;
  InputFileMapping& operator=(const InputFileMapping&) = delete;
  bool ok() const { return data_ != nullptr; }
  ByteView bytes() const { return {static_cast<const uint8_t*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  int slot_ = -1;
};

}  // namespace velmora
