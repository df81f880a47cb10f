// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/resources.h"

#include <cctype>

namespace velmora::toolkit {
namespace {

// Filled on the GUI thread during start-up and read afterwards; the registry is the program's one
// table of resources, as the application object is its one application.
std::vector<Resource>& registry() {
  static std::vector<Resource> entries;
  return entries;
}

}  // namespace

void register_resource(std::string_view name, std::string_view type, std::vector<uint8_t> bytes) {
  std::string upper(type);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (Resource& r : registry()) {
    if (r.name == name) {
      r.type = std::move(upper);
      r.bytes = std::move(bytes);
      return;
    }
  }
  registry().push_back(Resource{std::string(name), std::move(upper), std::move(bytes)});
}

const Resource* find_resource(std::string_view name) {
  for (const Resource& r : registry())
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace velmora::toolkit
