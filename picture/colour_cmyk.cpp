// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/colour_cmyk.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>

#include "picture/errors.h"

namespace velmora {
namespace {

// Finds the program's own CMYK profile by trying a short list of paths and keeps the first one
// that reads, loading it once for the whole process. It also picks how CMYK pixels reach sRGB: the
// file's own profile, then the shipped one, else neither, and reports which through *how.
constexpr const char* kProfileName = "velmora-cmyk.icc";
// The shipped profile is about half a megabyte; a file far larger is not it.
constexpr std::uintmax_t kLargestProfile = std::uintmax_t{16} << 20;

// Returns empty for every failure (no such file, size zero or over kLargestProfile, not a regular
// file, short read), so callers need only test for empty.
std::vector<uint8_t> read_profile(const std::filesystem::path& path) {
  std::error_code e;
  const std::uintmax_t size = std::filesystem::file_size(path, e);
  if (e || size == 0 || size > kLargestProfile || !std::filesystem::is_regular_file(path, e)) {
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) return {};
  return bytes;
}

std::vector<uint8_t> find_shipped_profile() {
  std::vector<std::filesystem::path> places;
  std::error_code e;
  // Linux's link to the running program; when it cannot be read, only the install prefix's path
  // (if built in) is tried.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", e);
  if (!e) {
    places.push_back(self.parent_path() / kProfileName);
    places.push_back(self.parent_path() / ".." / "share" / "velmora" / kProfileName);
  }
#ifdef VELMORA_CMYK_PROFILE_INSTALLED
  places.push_back(VELMORA_CMYK_PROFILE_INSTALLED);
#endif
  for (const std::filesystem::path& p : places) {
    // Folds the ".." so the path read is the plain one.
    std::vector<uint8_t> bytes = read_profile(p.lexically_normal());
    if (!bytes.empty()) return bytes;
  }
  return {};
}

}  // namespace

const std::vector<uint8_t>& shipped_cmyk_profile() {
  // A function-local static is set up once, even across threads; catching here makes a failure a
  // lasting empty result rather than an exception that would retry on the next call.
  static const std::vector<uint8_t> profile = [] {
    try {
      return find_shipped_profile();
    } catch (const std::exception&) {  // out of memory, or a path the system refuses
      return std::vector<uint8_t>();
    }
  }();
  return profile;
}

std::unique_ptr<SrgbTransform> cmyk_to_srgb(const std::vector<uint8_t>& own, bool inverted,
                                            RenderingIntent intent, CmykRendering* how) {
  const ColourSource source = inverted ? ColourSource::kInvertedCmyk32 : ColourSource::kCmyk32;
  if (!own.empty()) {
    // A null from create (a profile Little CMS cannot use for this source) falls through to the
    // shipped profile.
    if (auto t = SrgbTransform::create(ByteView(own.data(), own.size()), source, intent)) {
      *how = CmykRendering::kOwnProfile;
      return t;
    }
  }
  const std::vector<uint8_t>& shipped = shipped_cmyk_profile();
  if (!shipped.empty()) {
    if (auto t = SrgbTransform::create(ByteView(shipped.data(), shipped.size()), source, intent)) {
      *how = CmykRendering::kShippedProfile;
      return t;
    }
  }
  *how = CmykRendering::kFormula;
  return nullptr;
}

const char* cmyk_rendering_text(CmykRendering how) {
  switch (how) {
    case CmykRendering::kNone: return "";
    case CmykRendering::kOwnProfile: return "CMYK through its own profile";
    case CmykRendering::kShippedProfile: return "CMYK through the program's profile";
    case CmykRendering::kFormula: return "CMYK by formula";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

}  // namespace velmora
