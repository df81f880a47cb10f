// SPDX-License-Identifier: GPL-3.0-or-later
// The window's presets: a "Presets" submenu of its Options that applies one of the presets
// velmora-batch lists, saves the window's settings and target as a preset and deletes one of the
// user's. The file and its words are the tool's (presets/preset_file.h, read by the option table
// of batch/batch_options.h), so a preset saved here is the same preset on the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "engine/settings.h"
#include "presets/preset_file.h"

class QMenu;
class QWidget;

namespace velmora::explorer {

// The window's SETTINGS and target WIDTH x HEIGHT (0 x 0: none chosen) as a preset's entries:
// the target as the size option the sizing mode gives, and every engine setting that differs
// from the tool's defaults. What only the window has (its list, preview and thumbnails) and the
// speed of decoding, which the window keeps to the bytes of a full-size decode, stay out.
std::vector<presets::PresetEntry> window_preset_entries(const engine::Settings& settings,
                                                        int32_t width, int32_t height);

// What a preset gives the window.
struct WindowPreset {
  engine::Settings settings;
  bool has_target = false;  // the preset holds a size
  int32_t width = 0, height = 0;  // the target, when it holds a size that is no percentage
  int32_t percent = 0;            // the percentage of the picture's size, when it holds one
};

// The preset ENTRIES (read from WHERE) applied to CURRENT: every engine setting the preset's,
// the window's own and the decoding speed kept. An edge size (long edge N) becomes the target
// N x N in that mode. Throws presets::PresetError as the tool does for the same file.
WindowPreset window_preset(const std::vector<presets::PresetEntry>& entries,
                           const std::string& where, const engine::Settings& current);

// The Presets submenu of WINDOW's Options. The lists are read again each time it opens.
class PresetsMenu final : public QObject {
 public:
  struct Hooks {
    std::function<engine::Settings()> settings;  // the window's settings now
    std::function<std::pair<int32_t, int32_t>()> target;
    std::function<void(const WindowPreset&)> apply;
    // Asks for the name to save under; nothing when the person cancels. Tests answer it.
    std::function<std::optional<QString>()> ask_name;
  };
  // Adds the submenu "Presets" to OPTIONS, with a mnemonic no item there has.
  PresetsMenu(QWidget* window, QMenu* options, Hooks hooks);

  QMenu* menu() const { return menu_; }
  // Who is asked for the name "Save settings as preset..." saves under (a dialog by default).
  void set_ask_name(std::function<std::optional<QString>()> ask) { hooks_.ask_name = std::move(ask); }
  // Applies the preset NAME; a preset that cannot be used is shown in a message box and nothing
  // of it is applied.
  void apply_preset(const std::string& name);
  // Asks for a name and saves the settings under it; a name that is no preset name, or a file
  // that cannot be written, is shown in a message box.
  void save_as();
  // Deletes the user's preset NAME (a shipped one of that name is found again).
  void remove(const std::string& name);

 private:
  void rebuild();

  QWidget* window_;
  QMenu* menu_;
  Hooks hooks_;
};

}  // namespace velmora::explorer
