// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/pane_layout.h"

#include <algorithm>

#include "picture/checked.h"

using velmora::checked_add;
using velmora::checked_sub;

namespace {

// The least width any of the three columns is given, the third included when the window is
// narrower than the first two columns plus the margin.
constexpr int32_t kMinColumn = 50;
constexpr int32_t kRightMargin = 10;
constexpr int32_t kPaneIndent = 10;  // the grab strip left of the list and the preview box
constexpr int32_t kPaneTop = 8;
constexpr int32_t kPaneBottom = 2;

// Clamps a derived position or size at zero, so a column narrower than the indent, or a column
// lower than the top and bottom gaps, gives an empty pane and never a negative one.
int32_t non_negative(int32_t v) { return std::max(v, int32_t{0}); }

}  // namespace

PaneLayout arrange_pane_layout(int32_t window_width, int32_t column_height, int32_t width1,
                               int32_t width2) {
  PaneLayout l;
  l.column_width[0] = std::max(width1, kMinColumn);
  l.column_width[1] = std::max(width2, kMinColumn);
  // The third column takes what is left. For example, a window 800 wide with columns of 200 and
  // 300 gives 800 - 10 - 200 - 300 = 290, while a window 400 wide would give -110 and is raised to
  // 50.
  l.column_width[2] = std::max(
      checked_sub(checked_sub(checked_sub(window_width, kRightMargin), l.column_width[0]),
                  l.column_width[1]),
      kMinColumn);
  l.column_left[0] = 0;
  l.column_left[1] = checked_add(l.column_left[0], l.column_width[0]);
  l.column_left[2] = checked_add(l.column_left[1], l.column_width[1]);

  // The gaps above and below take 10 pixels in all: a column 300 high gives panes 290 high, and
  // one 5 high gives 0.
  const int32_t pane_height = non_negative(checked_sub(column_height, kPaneTop + kPaneBottom));
  l.tree = {non_negative(l.column_left[0]), non_negative(l.column_width[0]), pane_height};
  // The list starts 10 pixels past its column's left edge and is 10 narrower, which leaves the
  // strip free; the preview box below does the same in the third column.
  l.list = {non_negative(checked_add(l.column_left[1], kPaneIndent)),
            non_negative(checked_sub(l.column_width[1], kPaneIndent)), pane_height};
  l.preview = {non_negative(checked_add(l.column_left[2], kPaneIndent)),
               non_negative(checked_sub(l.column_width[2], kPaneIndent)), pane_height};
  return l;
}
