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
struct HeifDecodingOptionsFree {
  void operator()(heif_decoding_options* o) const noexcept { heif_decoding_options_free(o); }
};
struct HeifEncoderFree {
  void operator()(heif_encoder* e) const noexcept { heif_encoder_release(e); }
};
struct HeifEncodingOptionsFree {
  void operator()(heif_encoding_options* o) const noexcept { heif_encoding_options_free(o); }
};
struct HeifNclxFree {
  void operator()(heif_color_profile_nclx* n) const noexcept { heif_nclx_color_profile_free(n); }
};

}  // namespace velmora
