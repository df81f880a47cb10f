// SPDX-License-Identifier: GPL-3.0-or-later
// The window's Options: a fourth menu after the three the window always had, holding the most
// used settings as checkable items and the rest in one settings dialog, all saved between runs in
// the user's configuration folder ($XDG_CONFIG_HOME/velmora/velmora.conf) and read again at
// start. The settings themselves are the engine's (engine/settings.h); this file only shows,
// edits and keeps them.
#pragma once

#include <functional>
#include <vector>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QString>
#include <QVariant>

#include "engine/settings.h"

class QWidget;

namespace velmora::explorer {

// One setting as the window shows and keeps it.
struct SettingRow {
  enum class Kind { kCheck, kChoice, kColour, kNumber, kText };
  const char* key;       // its key in the settings file
  const char* group;     // the dialog's section
  const char* label;     // its text in the dialog (and in the menu, for menu items)
  Kind kind;
  std::vector<const char*> choices;  // kChoice: the texts, in the order of their values
  bool in_menu;                      // also a checkable item of the Options menu (kCheck only)
  QVariant (*get)(const engine::Settings&);
  void (*set)(engine::Settings&, const QVariant&);
  int min = 0, max = 0;  // kNumber: the range
  // kText: why a text is no value of the setting, empty when it is one (a value it refuses
  // leaves the setting as it was).
  QString (*check)(const QString&) = nullptr;
};

// The setting whose dialog row shows a live example of the name an output gets.
inline constexpr const char* kNameTemplateKey = "output/name_template";

// Every setting the window offers, in the order the dialog shows them.
const std::vector<SettingRow>& setting_rows();

// How SETTINGS apply the target, in a few words for the target panel: "fit", "fill, smart
// crop", "stretch, shrink only".
QString mode_text(const engine::Settings& settings);

// The settings file: $XDG_CONFIG_HOME/velmora/velmora.conf (~/.config when unset).
QString settings_file_path();
// The settings saved in the settings file; defaults for anything missing or unreadable.
engine::Settings load_settings();
void save_settings(const engine::Settings& settings);

// The Options menu of one window. SETTINGS lives as long as the window; ON_CHANGE runs after
// every change, once the new value is saved.
class OptionsMenu final : public QObject {
 public:
  OptionsMenu(QWidget* window, QMenuBar* bar, engine::Settings& settings,
              std::function<void()> on_change);

  QAction* menu_action() const { return menu_->menuAction(); }
  // The checkable item of the setting KEY, or nullptr.
  QAction* item(const char* key) const;
  QAction* settings_item() const { return settings_item_; }

  // Applies CHANGED as the new settings: saves them, updates the items and tells the window.
  void apply(const engine::Settings& changed);
  // Opens the settings dialog (modal); OK applies what it shows.
  void open_dialog();
  // What the dialog's example under the name template shows for settings as they stand there
  // (the window names its selected file).
  void set_name_example(std::function<QString(const engine::Settings&)> example) {
    name_example_ = std::move(example);
  }

 private:
  void refresh_items();

  QWidget* window_;
  engine::Settings& settings_;
  std::function<void()> on_change_;
  std::function<QString(const engine::Settings&)> name_example_;
  QMenu* menu_ = nullptr;
  std::vector<std::pair<const SettingRow*, QAction*>> items_;
  QAction* settings_item_ = nullptr;
};

}  // namespace velmora::explorer
