// The picture layer's error classes. Every failure of the layer is one of these; the windows and
// the batch tool tell them apart only where the product's behaviour differs (an open failure, a
// file that is no picture of its kind, an overflow).
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// Base of every error the picture layer raises.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file to read could not be opened or read.
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

// A file to write could not be created ("Unable to create file "%s"").
class EFCreateError : public Exception {
 public:
  using Exception::Exception;
};

// A file took fewer bytes than it was given, or another write error ("Error while saving bitmap.").
class EWriteError : public Exception {
 public:
  using Exception::Exception;
};

// The file is not a picture of the format its extension names, is damaged, or the extension names
// no format at all. Decoders start their messages with the format: "bmp: palette too short".
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

// Memory for a file or a decoded picture could not be had, or exceeds the caller's limit.
class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
  using Exception::Exception;
};

// Checked 32-bit arithmetic on sizes and positions would have wrapped.
class EIntOverflow : public Exception {
 public:
  EIntOverflow() : Exception("Arithmetic overflow") {}
};

// The JPEG encoder refused a picture (a side of 0 or more than 65500 pixels, a library error).
class EJpegError : public Exception {
 public:
  using Exception::Exception;
};

// Throws EInvalidGraphic with "FORMAT: WHAT".
[[noreturn]] void throw_invalid(const char* format, const std::string& what);

}  // namespace velmora
