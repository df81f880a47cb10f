// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/preview_loader.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "engine/background.h"
#include "explorer/output_preview.h"
#include "engine/job.h"
#include "engine/size_picture.h"
#include "engine/size_rule.h"
#include "picture/errors.h"
#include "picture/image_holder.h"
#include "picture/resample.h"

namespace velmora::explorer {

// Only the settings listed here count: settings that differ elsewhere give false, because a loaded
// picture can be used again under them.
bool loading_differs(const engine::Settings& a, const engine::Settings& b) {
  return a.auto_orient != b.auto_orient || a.convert_to_srgb != b.convert_to_srgb ||
         a.intent != b.intent || a.background != b.background ||
         a.icon_nearest_target != b.icon_nearest_target || a.max_pixels != b.max_pixels ||
         preview_keeps_alpha(a) != preview_keeps_alpha(b) ||
         draws_as_stretch(a.resampling()) != draws_as_stretch(b.resampling());
}

engine::SizeRule window_size_rule(const engine::Settings& settings, int32_t width, int32_t height) {
  return engine::rule_for_target(settings.size_mode, width, height, settings.shrink_only,
                                 settings.crop_anchor);
}

void load_for_preview(TPicture& picture, const std::string& path, const engine::Settings& settings,
                      const PreviewSizing* sizing, const std::atomic<bool>* stop) {
  engine::JobSettings job;
  job.user = settings;
  // The window waits for this one picture: its decoder may use every core.
  job.decode_threads = int(std::max(std::thread::hardware_concurrency(), 1u));
  // The batch's own rule for the icon size: the window's rule for a target known before the load.
  if (sizing && sizing->kind == PreviewSizing::Kind::kExact)
    job.size = window_size_rule(settings, sizing->width, sizing->height);
  LoadOptions options = engine::load_options(job);
  options.stop = stop;
  picture.load_from_file(path, options);
  // The preview shows what the batch writes: transparent pixels on the chosen background, or kept
  // where the output keeps them and a setting asks to see them.
  if (TGraphic* g = picture.graphic()) {
    // Alpha is either made from the mask and kept, or flattened onto the chosen background, both
    // within the load's raster byte limit.
    if (preview_keeps_alpha(settings)) {
      engine::mask_to_alpha(g->raster(), options.max_raster_bytes);
    } else {
      engine::put_on_background(g->raster(), settings, options.max_raster_bytes);
    }
  }
}

PreviewPicture make_preview_picture(const std::string& path, const engine::Settings& settings,
                                    PreviewSizing sizing, const std::atomic<bool>& stop) {
  PreviewPicture result;
  result.path = path;
  result.sizing = sizing;
  TImage source;
  try {
    // Any failure to load is caught here. A std::exception gives its message as the reason, and
    // any other exception gives loaded false with an empty reason.
    load_for_preview(source.picture(), path, settings, &sizing, &stop);
  } catch (const std::exception& e) {
    result.reason = e.what();
    return result;
  } catch (...) {
    return result;
  }
  result.loaded = true;
  // After a stop the sizing is skipped and sized stays false, but the loaded picture is still
  // returned.
  if (!stop.load(std::memory_order_relaxed)) {
    try {
      engine::Size target{sizing.width, sizing.height};
      // A percentage target is worked out only now, from the loaded picture's width and height.
      if (sizing.kind == PreviewSizing::Kind::kPercent)
        target = engine::percent_of(source.picture().width(), source.picture().height(),
                                    sizing.percent);
      TImage stretched;
      result.stretched = engine::size_picture_into(
          source, stretched, window_size_rule(settings, target.width, target.height), settings,
          engine::Size{}, preview_keeps_alpha(settings));
      // The stretched raster is moved into the result only when size_picture_into reports that it
      // stretched.
      if (result.stretched) result.preview = std::move(stretched.picture().graphic()->raster());
      result.width = target.width;
      result.height = target.height;
      // sized is set last, so any throw above leaves it false and the window sizes the picture
      // itself.
      result.sized = true;
    } catch (...) {
      // An overflow or a conversion without memory: the window sizes it and reports it.
      result.stretched = false;
      result.preview = Raster();
    }
  }
  // The graphic is handed to the result in every loaded case, whether sized or stopped.
  result.picture = source.picture().release_graphic();
  return result;
}

PreviewLoader::PreviewLoader(std::function<void(PreviewPicture&)> ready)
    : latest_(std::move(ready)) {}

void PreviewLoader::request(const std::string& path, const engine::Settings& settings,
                            PreviewSizing sizing) {
  // wanted_ may later be changed by defer while the worker runs; the worker keeps sizing by its
  // own copy.
  wanted_ = sizing;
  // Path, settings and sizing are captured by value, so the worker does not depend on the caller's
  // objects.
  latest_.request([path, settings, sizing](const std::atomic<bool>& stop) {
    return make_preview_picture(path, settings, sizing, stop);
  });
}

bool PreviewLoader::defer(PreviewSizing sizing) {
  // With no pending request, wanted_ is left as it was and false is returned.
  if (!pending()) return false;
  wanted_ = sizing;
  return true;
}

}  // namespace velmora::explorer
