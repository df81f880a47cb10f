// SPDX-License-Identifier: GPL-3.0-or-later
// The pane layout of the explorer window as plain arithmetic: three column blocks side by side
// from the left, the folder tree over the first, the file list and the preview box over the
// second and third with a 10-pixel strip of their column left free at its left.
#pragma once

#include <cstdint>

struct PaneBox {
  int32_t left = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PaneBox&) const = default;
};

struct PaneLayout {
  int32_t column_width[3] = {0, 0, 0};
  int32_t column_left[3] = {0, 0, 0};
  PaneBox tree, list, preview;
};

// The columns and panes for a window WINDOW_WIDTH wide whose columns are COLUMN_HEIGHT high and
// whose first two columns are WIDTH1 and WIDTH2 wide now: the first two at least 50, the third
// the rest of the width less a 10-pixel margin, at least 50; pane sizes never negative. Checked
// 32-bit arithmetic: an overflow throws EIntOverflow ("Arithmetic overflow").
PaneLayout arrange_pane_layout(int32_t window_width, int32_t column_height, int32_t width1,
                               int32_t width2);
