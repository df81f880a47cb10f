// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch/messages.h"

#include <fcntl.h>
#include <unistd.h>

#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define VELMORA_HAS_SANITIZER_INTERFACE 1
#endif

#include <cstdint>

#include "picture/sanitizers.h"

namespace velmora::batch {
namespace {

std::FILE* g_messages = nullptr;

// The length of the UTF-8 sequence that starts TEXT[I] when it is a whole, valid one and no
// control character; 0 otherwise.
size_t printable_sequence(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7F) return 0;
  if (c < 0x80) return 1;
  size_t n = 0;
  uint32_t code = 0;
  if ((c & 0xE0) == 0xC0) n = 2, code = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 3, code = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 4, code = c & 0x07;
  else return 0;
  if (text.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    code = code << 6 | (b & 0x3F);
  }
  constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code >= 0x80 && code <= 0x9F) return 0;  // C1 controls: 0x9B starts an escape sequence
  return n;
}

}  // namespace

void keep_standard_error_for_messages() {
  if (g_messages) return;
  const int kept = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) return;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::FILE* f = null >= 0 ? ::fdopen(kept, "w") : nullptr;
  if (!f || ::dup2(null, STDERR_FILENO) < 0) {
    if (f) std::fclose(f);
    else ::close(kept);
    if (null >= 0) ::close(null);
    return;
  }
  ::close(null);
  // Unbuffered, as standard error is: a message is out before anything that follows it.
  std::setvbuf(f, nullptr, _IONBF, 0);
  g_messages = f;
#ifdef VELMORA_HAS_SANITIZER_INTERFACE
  // A sanitizer's report is what such a build is for.
  if constexpr (kBuiltWithSanitizer) {
    __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(kept)));
  }
#endif
}

std::FILE* message_stream() { return g_messages ? g_messages : stderr; }

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (const size_t n = printable_sequence(text, i)) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const auto c = static_cast<unsigned char>(text[i]);
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
    ++i;
  }
  return out;
}

std::string for_stream(std::FILE* f, std::string_view text) {
  if (::isatty(::fileno(f)) != 1) return std::string(text);
  return escape_controls(text);
}

}  // namespace velmora::batch
