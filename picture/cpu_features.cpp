// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/cpu_features.h"

namespace velmora {

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(_M_X64)
  // The probe runs once, on the first call; later calls return the cached static answer.
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
#else
  return false;
#endif
}

}  // namespace velmora
