// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/output_preview.h"

#include <exception>
#include <utility>

#include "engine/output_format.h"
#include "picture/formats.h"
#include "picture/image_holder.h"
#include "picture/metadata.h"
#include "picture/output_formats.h"
#include "toolkit/latest_request.h"

namespace velmora::explorer {

// Runs the batch's encoder on a copy of the picture and decodes the bytes again, so the preview
// shows what the output file holds; any exception ends up in error instead of escaping.
EncodedPreview encode_preview(const Raster& sized, const PictureMetadata& source,
                              const engine::Settings& settings) {
  EncodedPreview result;
  try {
    TImage out;
    // A clone, so the encoder never touches the caller's raster, which may be shared with other
    // requests.
    out.picture().bitmap().raster() = sized.clone();
    out.picture().changed();
    // The metadata the batch gives the output, made true for it, so that its size counts too.
    PictureMetadata kept = metadata_for_output(source, settings.metadata, sized.width, sized.height);
    // Without sRGB conversion the pixels stay in the source's colour space, so the source's
    // profile is kept with them.
    if (!settings.convert_to_srgb) kept.icc_profile = source.icc_profile;
    engine::EncodedOutput encoded = engine::encode_output(out, std::move(kept), settings.output);
    result.bytes = encoded.bytes.size();
    // Decodes with the reader of the format just encoded, found through its graphic class.
    const PictureFormat& format = format_of(output_format(settings.output.encode.format).graphic_class);
    std::unique_ptr<TGraphic> back =
        format.read(ByteView(encoded.bytes.data(), encoded.bytes.size()), LoadOptions{});
    result.picture = std::move(back->raster());
    // Counted as ok only when the decoded picture has the same dimensions as the picture that was
    // encoded.
    result.ok = result.picture.width == sized.width && result.picture.height == sized.height;
    if (!result.ok) result.error = "read back at another size";
  } catch (const std::exception& e) {
    result.error = e.what();
  } catch (...) {
    result.error = "could not be encoded";
  }
  return result;
}

// True only when the output format keeps alpha and one of the two preview settings asks to show
// it.
bool preview_keeps_alpha(const engine::Settings& settings) {
  return (settings.preview_as_output || settings.preview_checkerboard) &&
         engine::keeps_alpha(settings.output);
}

OutputPreview::OutputPreview(std::function<void(EncodedPreview&)> deliver)
    : work_(std::make_unique<toolkit::LatestRequest<EncodedPreview>>(std::move(deliver))) {}

OutputPreview::~OutputPreview() = default;

void OutputPreview::request(Raster sized, PictureMetadata source, const engine::Settings& settings) {
  // Shared: the worker's task is copied, the picture is not.
  auto picture = std::make_shared<const Raster>(std::move(sized));
  // The task ignores the cancellation flag; a newer request leaves the older result undelivered
  // instead of interrupting its encoding.
  work_->request([picture, source = std::move(source), settings](const std::atomic<bool>&) {
    return encode_preview(*picture, source, settings);
  });
}

void OutputPreview::cancel() { work_->cancel(); }

bool OutputPreview::pending() const { return work_->pending(); }

void OutputPreview::settle() { work_->settle(); }

}  // namespace velmora::explorer
