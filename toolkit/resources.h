// SPDX-License-Identifier: GPL-3.0-or-later
// The resource registry: a process-wide table of named byte strings with a type, filled at
// start-up before the application is initialised (the application icon "MAINICON" of type "ICO").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::toolkit {

struct Resource {
  std::string name;
  std::string type;  // stored in upper case
  std::vector<uint8_t> bytes;
};

// Adds an entry, or replaces the bytes and type of the entry of that name. TYPE is upper-cased.
void register_resource(std::string_view name, std::string_view type, std::vector<uint8_t> bytes);

// The entry of that name (the name alone is looked up), or nullptr. The pointer stays valid until
// the next registration.
const Resource* find_resource(std::string_view name);

}  // namespace velmora::toolkit
