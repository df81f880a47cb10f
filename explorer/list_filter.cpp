// SPDX-License-Identifier: GPL-3.0-or-later
#include "explorer/list_filter.h"

#include "picture/formats.h"

namespace velmora::explorer {

void apply_list_filter(toolkit::TShellListView& list, const engine::Settings& settings) {
  // With the setting off the filter is cleared and every file is listed.
  if (!settings.only_readable_files) {
    list.file_filter = nullptr;
    return;
  }
  // The decision rests on the name's extension alone; the file's content is never read.
  list.file_filter = [](const std::string& name) {
    return find_format(extract_extension(name)) != nullptr;
  };
}

}  // namespace velmora::explorer
