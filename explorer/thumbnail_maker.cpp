// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/thumbnail_maker.h"

#include "engine/background.h"
#include "engine/job.h"
#include "engine/size_picture.h"
#include "engine/size_rule.h"
#include "picture/errors.h"
#include "picture/picture.h"

namespace velmora::explorer {

Raster make_thumbnail(const std::string& path, const engine::Settings& settings, int32_t side,
                      const std::atomic<bool>* stop) {
  engine::JobSettings job;
  job.user = settings;
  LoadOptions options = engine::load_options(job);
  // The decoder may deliver less than the whole picture as long as it keeps enough for the box.
  options.decode_hint_width = side;
  options.decode_hint_height = side;
  options.stop = stop;
  TPicture picture;
  picture.load_from_file(path, options);
  TGraphic* g = picture.graphic();
  if (!g || g->empty()) throw EInvalidGraphic("the file holds an empty picture");
  Raster& raster = g->raster();
  // Drawn as the preview draws: the user's filter, alpha on the chosen background.
  engine::put_on_background(raster, settings, options.max_raster_bytes);
  const engine::SizeRule fit{
      .mode = engine::SizeMode::kFit, .width = side, .height = side, .shrink_only = true};
  return engine::size_picture(raster, fit, settings, options.max_raster_bytes);
}

}  // namespace velmora::explorer
