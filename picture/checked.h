// SPDX-License-Identifier: GPL-3.0-or-later
// Checked arithmetic. Sizes and positions of the windows are 32-bit signed integers whose overflow
// raises EIntOverflow ("Arithmetic overflow") instead of wrapping; sizes of buffers are size_t
// whose overflow makes a decode fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/errors.h"

namespace velmora {

inline int32_t checked_add(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_add_overflow(a, b, &r)) throw EIntOverflow();
  return r;
}

inline int32_t checked_sub(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_sub_overflow(a, b, &r)) throw EIntOverflow();
  return r;
}

inline int32_t checked_mul(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw EIntOverflow();
  return r;
}

// a * b for buffer sizes; a product that does not fit fails the decode of FORMAT.
inline size_t checked_size_mul(size_t a, size_t b, const char* format) {
  size_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw_invalid(format, "size too large");
  return r;
}

inline size_t checked_size_add(size_t a, size_t b, const char* format) {
  size_t r;
  if (__builtin_add_overflow(a, b, &r)) throw_invalid(format, "size too large");
  return r;
}

}  // namespace velmora
