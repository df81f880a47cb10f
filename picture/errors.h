// SPDX-License-Identifier: GPL-3.0-or-later
// The picture layer's error classes. Every failure of the layer is one of these; the windows and
// the batch tool tell them apart only where the product's behaviour differs (an open failure, a
// file that is no picture of its kind, an overflow).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace velmora {

// Base of every error the picture layer raises. what() is the text the windows show; reason()
// is what the system said about the failure (for example the text of errno), empty when there
// is nothing to add. The batch tool prints the reason beside the message.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  Exception(const std::string& message, std::string reason)
      : std::runtime_error(message), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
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

// The caller asked the load to stop (LoadOptions::stop) before it was done; no picture came of it.
class ELoadStopped : public Exception {
 public:
  ELoadStopped() : Exception("The load was stopped") {}
};

// The JPEG encoder refused a picture (a side of 0 or more than 65500 pixels, a library error).
class EJpegError : public Exception {
 public:
  using Exception::Exception;
};

// The encoder of another output format (PNG, WebP, AVIF, JPEG XL) refused a picture (a side past
// the format's limit) or its library failed. Messages start with the format: "webp: ...".
class EEncodeError : public Exception {
 public:
  using Exception::Exception;
};

// Throws EInvalidGraphic with "FORMAT: WHAT".
[[noreturn]] void throw_invalid(const char* format, const std::string& what);

// Every failure to get memory for a file goes through here: throws EOutOfMemory with
// "FORMAT: WHAT" ("png: out of memory").
[[noreturn]] void throw_out_of_memory(const char* format, const std::string& what = "out of memory");

// A picture whose declared size is past the caller's limits: EOutOfMemory("FORMAT: picture too
// large"), thrown before anything of that size is allocated.
[[noreturn]] void throw_too_large(const char* format);

// E's message, followed by its reason in parentheses when it has one:
// "Error while saving bitmap. (No space left on device)".
std::string message_with_reason(const std::exception& e);

}  // namespace velmora
