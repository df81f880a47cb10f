// SPDX-License-Identifier: GPL-3.0-or-later
// Whether this build runs under a sanitizer (address, thread). Such a build reserves terabytes of
// address space for its shadow memory, so no limit on a process's address space can hold there,
// and its reports on standard error are what the build is for.
#pragma once

namespace velmora {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kBuiltWithSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kBuiltWithSanitizer = true;
#else
inline constexpr bool kBuiltWithSanitizer = false;
#endif
#else
inline constexpr bool kBuiltWithSanitizer = false;
#endif

}  // namespace velmora
