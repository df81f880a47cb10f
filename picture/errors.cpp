// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/errors.h"

namespace velmora {

void throw_invalid(const char* format, const std::string& what) {
  throw EInvalidGraphic(std::string(format) + ": " + what);
}

void throw_out_of_memory(const char* format, const std::string& what) {
  throw EOutOfMemory(std::string(format) + ": " + what);
}

// Goes through throw_out_of_memory, so a picture past the limits raises the same EOutOfMemory as a
// failed allocation, and callers handle both alike.
void throw_too_large(const char* format) { throw_out_of_memory(format, "picture too large"); }

std::string message_with_reason(const std::exception& e) {
  std::string text = e.what();
  // Any other std::exception, such as std::bad_alloc, fails the cast and gives its what() text
  // alone; an Exception with an empty reason adds no parentheses.
  if (const auto* own = dynamic_cast<const Exception*>(&e); own && !own->reason().empty()) {
    text += " (" + own->reason() + ")";
  }
  return text;
}

}  // namespace velmora
