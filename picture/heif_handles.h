// SPDX-License-Identifier: GPL-3.0-or-later
// Owners of libheif's objects, for std::unique_ptr: whatever reads or writes HEIF releases them
// the same way on every path out.
#pragma once

#include <libheif/heif.h>

namespace velmora {

struct HeifContextFree {
  void operator()(heif_context* c) const noexcept { heif_context_free(c); }
};
struct HeifHandleFree {
  void operator()(heif_image_handle* h) const noexcept { heif_image_handle_release(h); }
};
struct HeifImageFree {
  void operator()(heif_image* i) const noexcept { heif_image_release(i); }
};

}  // namespace velmora
