// SPDX-License-Identifier: GPL-3.0-or-later
// A file's thumbnail for the file list: the picture as the window loads it, made small. Plain
// picture-layer work, so that the list's worker threads can make thumbnails side by side.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/settings.h"
#include "picture/raster.h"

namespace velmora::explorer {

// PATH loaded as the window loads every file (the settings' load options; transparent pixels on
// the chosen background), decoded at a reduced scale where the format can (a JPEG decodes at an
// eighth of its size or so), and drawn with the settings' filter at the largest size inside
// SIDE x SIDE that keeps its proportions, never enlarged. Throws as TPicture::load_from_file does (ELoadStopped once STOP is
// set), and EInvalidGraphic for a file that holds an empty picture.
Raster make_thumbnail(const std::string& path, const engine::Settings& settings, int32_t side,
                      const std::atomic<bool>* stop);

}  // namespace velmora::explorer
