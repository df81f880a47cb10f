// SPDX-License-Identifier: GPL-3.0-or-later
// CMYK pictures to sRGB: through the profile their file carries, else through the CMYK profile
// the program ships (velmora-cmyk.icc, made at build time, installed in share/velmora), else, when
// neither can be used, by the plain formula of inks as amounts of light taken away.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "picture/colour_profile.h"
#include "picture/raster.h"

namespace velmora {

// The program's CMYK profile, read once from the first of: velmora-cmyk.icc beside the program,
// ../share/velmora/velmora-cmyk.icc from the program's folder (installed, and in the build
// folder, where every program is one folder below its top: the tests' place), the install
// prefix's share/velmora. Empty when none is found or it cannot be read.
const std::vector<uint8_t>& shipped_cmyk_profile();

// The conversion of CMYK pixels (4 bytes, INVERTED when 0 means full ink) to sRGB: through OWN,
// the file's profile, when Little CMS can use it as a CMYK profile, else through the shipped one.
// Sets *HOW to the one chosen; nullptr (and kFormula) when neither can be used. Throws
// EOutOfMemory.
std::unique_ptr<SrgbTransform> cmyk_to_srgb(const std::vector<uint8_t>& own, bool inverted,
                                            RenderingIntent intent, CmykRendering* how);

// What --info and the reports call HOW: "CMYK through its own profile" and so on; empty for kNone.
const char* cmyk_rendering_text(CmykRendering how);

}  // namespace velmora
