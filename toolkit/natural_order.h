// SPDX-License-Identifier: GPL-3.0-or-later
// Names in the order people read them: letters without regard to case, and a run of digits by
// its value, so "photo 2.jpg" comes before "Photo 10.jpg". Names that compare equal that way
// ("a.png" and "A.png", "1.png" and "01.png") fall back to byte order, so the order is total and
// the same on every listing.
#pragma once

#include <string_view>

namespace velmora::toolkit {

// Negative, 0 or positive as A comes before, with or after B (0 only for equal bytes).
int natural_compare(std::string_view a, std::string_view b);

inline bool natural_less(std::string_view a, std::string_view b) {
  return natural_compare(a, b) < 0;
}

}  // namespace velmora::toolkit
