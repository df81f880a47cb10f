// SPDX-License-Identifier: GPL-3.0-or-later
// Which files the window's file list shows, as the settings ask.
#pragma once

#include "engine/settings.h"
#include "toolkit/shell_views.h"

namespace velmora::explorer {

// Every file, or only those of a known picture format (by extension, as loading chooses its
// decoder).
void apply_list_filter(toolkit::TShellListView& list, const engine::Settings& settings);

}  // namespace velmora::explorer
