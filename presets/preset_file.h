// SPDX-License-Identifier: GPL-3.0-or-later
// Presets: named sets of settings, one small text file each, shared by the window and
// velmora-batch. A file holds the tool's own long option words, one a line:
//
//   # Velmora preset
//   version = 1
//   fit = 1920x1920
//   format = webp
//   shrink-only
//
// This layer knows only the file: its lines, where the files live and how one is written.
// What a word means is the option table's (batch/batch_options.h), so the tool and the window
// read a preset with the one parser the command line has.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::presets {

// The version written into every preset; a file of a higher version is refused, since it may
// hold words whose meaning this program does not know.
inline constexpr int kPresetVersion = 1;
// The extension of a preset file.
inline constexpr std::string_view kPresetExtension = ".preset";

// One setting of a preset: an option word and, when it takes one, its value.
struct PresetEntry {
  int line = 0;  // the line it was read from (1-based), 0 when made in memory
  std::string key;
  std::string value;
  bool has_value = false;
  bool operator==(const PresetEntry& o) const {
    return key == o.key && value == o.value && has_value == o.has_value;
  }
};

// A preset that cannot be used: its file, the line (0 for the file as a whole) and the reason.
class PresetError : public std::runtime_error {
 public:
  PresetError(std::string where, int line, const std::string& reason);
  int line() const { return line_; }
  const std::string& reason() const { return reason_; }

 private:
  int line_;
  std::string reason_;
};

// The entries of a preset file's TEXT, named WHERE in errors. Blank lines and lines starting
// with "#" are skipped; every other line is "word" or "word = value" (spaces around the word
// and the value are trimmed). Throws PresetError for a line that is neither, a word given twice,
// a missing or malformed version line, or a version above kPresetVersion. The version line is
// not among the entries.
std::vector<PresetEntry> parse_preset_text(std::string_view text, const std::string& where);

// The text of a preset holding ENTRIES, under a first comment line and the version line.
std::string preset_text(const std::vector<PresetEntry>& entries);

// A preset's name: 1 to 64 letters, digits, "-", "_" or "."; not starting with ".". The reason
// it is not one, empty when it is.
std::string preset_name_error(std::string_view name);

// The user's presets: $XDG_CONFIG_HOME/velmora/presets (~/.config/velmora/presets when unset).
std::string user_preset_dir();
// The read-only presets the package ships: velmora/presets under each folder of
// $XDG_DATA_DIRS (/usr/local/share:/usr/share when unset), then under the data folder this
// build installs into.
std::vector<std::string> system_preset_dirs();

struct PresetInfo {
  std::string name;
  std::string path;
  bool system = false;  // shipped with the package, read-only
};

// Every preset by name, sorted, each name once: a user's preset hides a system one of the same
// name, and an earlier system folder a later one.
std::vector<PresetInfo> list_presets();

// The file of the preset NAME (the user's first), or an empty path when there is none. Throws
// PresetError for a name that is no preset name.
std::string find_preset(std::string_view name);

// The entries of the preset NAME. Throws PresetError when there is no such preset, when its
// file cannot be read, and for what parse_preset_text refuses.
std::vector<PresetEntry> read_preset(std::string_view name);

// Writes ENTRIES as the user's preset NAME, through a temporary file renamed into place, so a
// preset is whole or as it was. Returns the path. Throws PresetError naming the file and the
// system's reason.
std::string save_preset(std::string_view name, const std::vector<PresetEntry>& entries);

// Removes the user's preset NAME; a system preset of that name is then the one found again.
// False when the user has none of that name.
bool remove_preset(std::string_view name);

}  // namespace velmora::presets
