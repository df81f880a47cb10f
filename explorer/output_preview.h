// SPDX-License-Identifier: GPL-3.0-or-later
// The preview as the output will be: the sized picture encoded in the output format with its
// settings (quality, target file size, metadata kept) and read back, so that the preview shows
// the output's artefacts and the window can tell the output's size as the encoder measured it.
// The encoding runs on a worker; the newest request wins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/settings.h"
#include "picture/raster.h"

namespace velmora::toolkit {
template <typename Result>
class LatestRequest;
}

namespace velmora::explorer {

struct EncodedPreview {
  bool ok = false;
  Raster picture;      // ok: the output as read back from its bytes
  uint64_t bytes = 0;  // ok: the size of the output file
  std::string error;   // not ok: why it could not be encoded, in the encoder's words
};

// SIZED (the preview's picture, 24-bit or 32-bit with straight alpha) as SETTINGS write it, with
// the metadata they keep of SOURCE. Never throws.
EncodedPreview encode_preview(const Raster& sized, const PictureMetadata& source,
                              const engine::Settings& settings);

// Whether the preview keeps the transparency of the picture instead of its background: the
// output keeps it, and a setting asks to see it.
bool preview_keeps_alpha(const engine::Settings& settings);

class OutputPreview {
 public:
  // DELIVER runs on the GUI thread with the newest request's result.
  explicit OutputPreview(std::function<void(EncodedPreview&)> deliver);
  ~OutputPreview();

  void request(Raster sized, PictureMetadata source, const engine::Settings& settings);
  void cancel();
  bool pending() const;
  // Blocks until the newest request is encoded and delivers it now (for tests).
  void settle();

 private:
  std::unique_ptr<toolkit::LatestRequest<EncodedPreview>> work_;
};

}  // namespace velmora::explorer
