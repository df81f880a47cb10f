// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 colour names an XPM file may use instead of a numeric colour ("red", "light blue",
// "gray50"). The table is data generated once from the X11 colour-name list by
// tools/gen_x11_colors.py; it is constant and shared by every thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmora {

struct X11Color {
  std::string_view name;  // lower case, no spaces: "lightblue"
  uint32_t rgb;           // 0xRRGGBB
};

// Every named colour, sorted by name.
std::span<const X11Color> x11_colors();

// The colour called NAME, compared as X compares colour names: letters in any case, spaces
// ignored ("Light Blue" is "lightblue"). Empty when no colour has that name.
std::optional<uint32_t> find_x11_color(std::string_view name);

}  // namespace velmora
